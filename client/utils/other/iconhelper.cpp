/*
 * Turns code points of one embedded icon font into widget text and pixmaps, and swaps tool button
 * icons as the pointer enters and leaves. The single instance registers the font when it is built;
 * setIcon and the drawing getPixmap then resize the same m_iconFont before using it, so these
 * calls must not overlap. The hover part reads three lists matched by index: the button at
 * position i has its normal and hover pixmaps at position i of the other two.
 */
#include "other/iconhelper.h"

#include <atomic>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QToolButton>

const char* const IconHelper::kFontPath = ":/font/Static/fonticon/fontawesome-webfont-4-7-0.ttf";

IconHelper* IconHelper::instance() {
    static std::atomic<IconHelper*> self{nullptr};
    static QMutex mutex;
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // object, so the mutex is needed only until creation.
    IconHelper* p = self.load(std::memory_order_acquire);
    if (!p) {
        QMutexLocker locker(&mutex);
        p = self.load(std::memory_order_relaxed);
        if (!p) {
            p = new IconHelper(QCoreApplication::instance());
            self.store(p, std::memory_order_release);
        }
    }
    return p;
}

IconHelper::IconHelper(QObject* parent) : QObject(parent) {
    int fontId = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontPath));
    QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    // With no family found m_iconFont stays a default QFont, and later glyphs are drawn with that.
    if (families.isEmpty()) {
        qDebug() << "load fontawesome-webfont.ttf error";
    } else {
        m_iconFont = QFont(families.at(0));
    }
}

void IconHelper::setIcon(QAbstractButton* button, QChar glyph, int size) {
    m_iconFont.setPointSize(size);
    button->setFont(m_iconFont);
    button->setText(glyph);
}

void IconHelper::setIcon(QLabel* label, QChar glyph, int size) {
    m_iconFont.setPointSize(size);
    label->setFont(m_iconFont);
    label->setText(glyph);
}

QPixmap IconHelper::getPixmap(const QString& color, QChar glyph, int pointSize, int width, int height) {
    QPixmap pix(width, height);
    pix.fill(Qt::transparent);
    QPainter painter(&pix);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(QColor(color));
    painter.setBrush(QColor(color));
    m_iconFont.setPointSize(pointSize);
    painter.setFont(m_iconFont);
    painter.drawText(pix.rect(), Qt::AlignCenter, glyph);
    painter.end();
    return pix;
}

QPixmap IconHelper::getPixmap(QToolButton* button, bool normal) const {
    int index = m_buttons.indexOf(button);
    if (index < 0) return QPixmap();
    return normal ? m_pixNormal.value(index) : m_pixHover.value(index);
}

bool IconHelper::eventFilter(QObject* watched, QEvent* event) {
    if (watched->inherits("QToolButton")) {
        auto* button = static_cast<QToolButton*>(watched);
        int index = m_buttons.indexOf(button);
        if (index >= 0) {
            if (event->type() == QEvent::Enter) {
                button->setIcon(QIcon(m_pixHover.value(index)));
            } else if (event->type() == QEvent::Leave) {
                // A checked button keeps its hover pixmap after the pointer has left.
                button->setIcon(QIcon(button->isChecked() ? m_pixHover.value(index) : m_pixNormal.value(index)));
            }
        }
    }
    // The base filter returns false, so the button still handles the event itself.
    return QObject::eventFilter(watched, event);
}
