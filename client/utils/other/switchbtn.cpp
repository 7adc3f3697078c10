/*
 * Keeps a checked flag and the matching picture path in step, and repaints and signals after each
 * change. Painting loads the current picture anew and centres it at the largest size that keeps
 * its proportions.
 */
#include "other/switchbtn.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

SwitchBtn::SwitchBtn(QWidget* parent) : QWidget(parent) {}

QSize SwitchBtn::sizeHint() const { return QSize(87, 28); }

QSize SwitchBtn::minimumSizeHint() const { return QSize(87, 28); }

void SwitchBtn::setChecked(bool m_bChecked) {
    // The parameter hides the field, hence this->. Returning early keeps a slot that sets the same
    // state again from signalling endlessly.
    if (m_bChecked == this->m_bChecked) return;
    this->m_bChecked = m_bChecked;
    m_strCurrent = m_bChecked ? m_strOn : m_strOff;
    update();
    emit signChecked(m_bChecked);
}

void SwitchBtn::mousePressEvent(QMouseEvent*) {
    // Chosen before the flag flips, so the test still sees the old state.
    m_strCurrent = m_bChecked ? m_strOff : m_strOn;
    m_bChecked = !m_bChecked;
    update();
    emit signChecked(m_bChecked);
}

QRect SwitchBtn::pictureRect(const QSize& widget, const QSize& picture) {
    const QSize scaled = picture.scaled(widget, Qt::KeepAspectRatio);
    const QPoint centre = QRect(QPoint(0, 0), widget).center();
    return QRect(QPoint(centre.x() - scaled.width() / 2, centre.y() - scaled.height() / 2), scaled);
}

void SwitchBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage image = QImage(m_strCurrent).scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A picture that cannot be loaded stays null through the scaling, and nothing is drawn.
    if (image.isNull()) return;
    const QPoint centre = rect().center();
    painter.drawImage(QPoint(centre.x() - image.width() / 2, centre.y() - image.height() / 2), image);
}
