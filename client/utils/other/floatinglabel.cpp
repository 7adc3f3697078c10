#include "other/floatinglabel.h"

FloatingLabel::FloatingLabel(QWidget* parent) : QLabel(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
}
