#include "other/floatinglabel.h"

#include "other/toolwindow.h"

FloatingLabel::FloatingLabel(QWidget* parent) : QLabel(parent) {
    ToolWindow::make(this, Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
