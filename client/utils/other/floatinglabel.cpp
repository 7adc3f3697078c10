#include "other/floatinglabel.h"

#include "other/toolwindow.h"

FloatingLabel::FloatingLabel(QWidget* parent) : QLabel(parent) {
    ToolWindow::make(this, Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
}
