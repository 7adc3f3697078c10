#include "other/newstip.h"

#include <QTimer>

NewsTip::NewsTip(QWidget* parent, const QString& text, const QColor& background, int hideMode, int slideDirection,
                 int showMs)
    : QLabel(parent), m_hideMode(hideMode), m_slideDirection(slideDirection), m_showMs(showMs) {
    setObjectName("NewsTip");
    setText(text);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QString("QLabel#NewsTip{background-color:rgba(%1,%2,%3,%4);color:white;font-size:14px;"
                          "padding:6px;}")
                      .arg(background.red())
                      .arg(background.green())
                      .arg(background.blue())
                      .arg(background.alpha()));
}

void NewsTip::place() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    const int width = parent->width() < 480 ? parent->width() : 480;
    setFixedWidth(width);
    adjustSize();
    move((parent->width() - width) / 2, 40);
}

NewsTip* NewsTip::showTip(QWidget* parent, const QString& text, const QColor& background, int hideMode,
                          int slideDirection, int showMs) {
    auto* tip = new NewsTip(parent, text, background, hideMode, slideDirection, showMs);
    tip->place();
    tip->show();
    tip->raise();
    QTimer::singleShot(showMs, tip, &QObject::deleteLater);
    return tip;
}
