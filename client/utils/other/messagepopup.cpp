/*
 * Builds the notice window and drives its life through one animation group, whose direction tells
 * opening from closing. The constructor fixes the start and end values for the given index;
 * showMessage sets the countdown and text and runs the group forward. When that run ends,
 * slotsAnimationFinished starts the one-second timer, and slotsTick calls closeMessage when the
 * time is up. That runs the group backward, and the same finished slot then closes the window,
 * which deletes it.
 */
#include "other/messagepopup.h"

#include <QApplication>
#include <QDebug>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>

namespace {

// Separate bits of m_nFlags, so fading and sliding can be combined.
constexpr int kFade = 1;
constexpr int kSlide = 2;

}  // namespace

void MessagePopupForm::setupUi(QWidget* popup) {
    if (popup->objectName().isEmpty()) popup->setObjectName("MessagePopup");
    popup->resize(464, 71);
    gridLayout = new QGridLayout(popup);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setContentsMargins(0, 0, 0, 0);
    widgetBg = new QWidget(popup);
    widgetBg->setObjectName("widgetBg");
    gridLayout_2 = new QGridLayout(widgetBg);
    gridLayout_2->setObjectName("gridLayout_2");
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(20, -1, 20, -1);
    textEditContent = new QLineEdit(widgetBg);
    textEditContent->setObjectName("textEditContent");
    textEditContent->setReadOnly(true);
    horizontalLayout->addWidget(textEditContent);
    btnClose = new QPushButton(widgetBg);
    btnClose->setObjectName("btnClose");
    btnClose->setMinimumSize(0, 0);
    btnClose->setMaximumSize(16777215, 16777215);
    horizontalLayout->addWidget(btnClose);
    gridLayout_2->addLayout(horizontalLayout, 0, 0);
    gridLayout->addWidget(widgetBg, 0, 0);
    retranslateUi(popup);
    // Connects only slots named on_object_signal. MessagePopup declares none, so the close button
    // is connected by hand in the constructor.
    QMetaObject::connectSlotsByName(popup);
}

void MessagePopupForm::retranslateUi(QWidget* popup) {
    popup->setWindowTitle(QApplication::translate("MessagePopup", "Form"));
    // The button has no text because its face is the border image set by the style sheet.
    btnClose->setText(QString());
}

MessagePopup::MessagePopup(int index, QString timestamp, QWidget* parent)
    : QWidget(parent), m_pForm(new MessagePopupForm), m_pGroup(new QParallelAnimationGroup(this)) {
    m_pForm->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::ToolTip);
    // Lets the screen show through outside the rounded corners of widgetBg.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(270, 50);

    m_pForm->widgetBg->setStyleSheet(
        "QWidget#widgetBg{background-color:rgb(48, 50, 55); border-radius:20px;border: 1px solid #CCCCCC;}");
    m_pForm->textEditContent->setStyleSheet(QString::fromUtf8(
        "QLineEdit#textEditContent{background:transparent; color:#ffffff; font: 10px \"微软雅黑\";border-width:0;"
        "border-style:outset}"));
    m_pForm->btnClose->setStyleSheet(
        "QPushButton#btnClose{min-width:15px;min-height:15px;max-width:15px;max-height:15px;border-image: "
        "url(:/Skyloom/Static/images/close.png);}QPushButton#btnClose:hover{border-image: "
        "url(:/Skyloom/Static/images/close.png);}QPushButton#btnClose:pressed{border-image: "
        "url(:/Skyloom/Static/images/close.png);}");

    m_nIndex = index;
    m_strTimestamp = timestamp;
    // Has both the kFade and kSlide bits set. It must be set before the animations below are
    // configured, since they read it.
    m_nFlags = 255;

    connect(m_pForm->btnClose, SIGNAL(clicked(bool)), this, SLOT(closeMessage(bool)));
    // Application exit closes the window directly, without the backward run.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QWidget::close);

    const int duration = 1500 + 100 * index;
    m_pOpacityAnimation = new QPropertyAnimation(this, "windowOpacity");
    // Integer values: the window stays transparent for the whole forward run
    // and becomes opaque when it ends.
    if (m_nFlags & kFade) {
        m_pOpacityAnimation->setDuration(duration);
        m_pOpacityAnimation->setStartValue(0);
    } else {
        m_pOpacityAnimation->setDuration(0);
        m_pOpacityAnimation->setStartValue(1);
    }
    m_pOpacityAnimation->setEndValue(1);
    m_pGroup->addAnimation(m_pOpacityAnimation);

    m_pPosAnimation = new QPropertyAnimation(this, "pos");
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Uses width(), so the fixed size must be set first. With a work area of 1920 x 1040 and
        // index 2, the popup slides from (1650, 2080), below the screen, to (1650, 940) in 1700
        // ms.
        const QPoint start(area.width() - width(), area.height() * index);
        const QPoint end(area.width() - width(), area.height() - height() * index);
        if (m_nFlags & kSlide) {
            m_pPosAnimation->setDuration(duration);
            m_pPosAnimation->setStartValue(start);
        } else {
            m_pPosAnimation->setDuration(0);
            m_pPosAnimation->setStartValue(end);
        }
        m_pPosAnimation->setEndValue(end);
    }
    m_pGroup->addAnimation(m_pPosAnimation);
    connect(m_pGroup, &QAbstractAnimation::finished, this, &MessagePopup::slotsAnimationFinished);

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(1000);
    connect(m_pTimer, &QTimer::timeout, this, &MessagePopup::slotsTick);
}

MessagePopup::~MessagePopup() {
    qDebug() << "delete DesktopTip";
    // Frees only the struct of pointers. The widgets it names are children of the popup and go
    // with it, as do the group and the timer.
    delete m_pForm;
}

void MessagePopup::setAnimationFlags(int flags) {
    if (flags != m_nFlags) m_nFlags = flags;
}

void MessagePopup::setCountdown(int seconds) {
    m_nSeconds = seconds;
    // The timer stays off until a forward run ends, so the slide-in does not use up the countdown.
    m_pTimer->stop();
}

void MessagePopup::slotsAnimationFinished() {
    if (m_pGroup->direction() == QAbstractAnimation::Backward) {
        // Drops the aboutToQuit connection first, so that application exit does not close the
        // popup a second time.
        disconnect(qApp, nullptr, this, nullptr);
        setWindowModality(Qt::NonModal);
        close();
        return;
    }
    emit signAnimationFinished();
    m_bShown = true;
    // A countdown of 0 leaves the timer off, and the popup stays until something else closes it.
    if (m_nSeconds > 0) m_pTimer->start();
}

void MessagePopup::slotsTick() {
    // The last second closes instead of counting to 0. From 6, five ticks bring it to 1 and the
    // sixth closes, six seconds after the slide-in ended.
    if (m_nSeconds < 2) {
        m_pTimer->stop();
        closeMessage();
        return;
    }
    --m_nSeconds;
}

void MessagePopup::closeMessage() {
    m_pGroup->setDirection(QAbstractAnimation::Backward);
    // Starting a group that is already running does nothing, so a close during the slide-in just
    // turns it round where it is.
    m_pGroup->start();
    // Sent when the backward run begins, not when it ends. MessageTask receives it through a
    // queued connection and then hides and deletes the popup. A repeated close sends the same
    // timestamp again, which MessageTask ignores.
    emit signClose(m_strTimestamp);
}

void MessagePopup::closeMessage(bool) { closeMessage(); }

void MessagePopup::showMessage(QString text, int) {
    setCountdown(6);
    setWindowModality(Qt::WindowModal);
    setText(text);
    if (m_bShown && m_pGroup->state() == QAbstractAnimation::Stopped) return;
    m_pGroup->setDirection(QAbstractAnimation::Forward);
    m_pGroup->start();
    show();
}

void MessagePopup::showMessage(QString text, int, int seconds) {
    setCountdown(seconds);
    setWindowModality(Qt::WindowModal);
    setText(text);
    m_pGroup->setDirection(QAbstractAnimation::Forward);
    // A running group ignores start(), so it is stopped first; the slide then begins again from
    // its start position.
    if (m_pGroup->state() == QAbstractAnimation::Running) m_pGroup->stop();
    m_pGroup->start();
    show();
}

void MessagePopup::setText(QString text) {
    const QFontMetrics metrics(m_pForm->textEditContent->font());
    // A line edit does not elide by itself. Of the 270 px width, the two 20 px margins and the 15
    // px button leave 215 px before spacing, so 180 px of text fits.
    m_pForm->textEditContent->setText(metrics.elidedText(text, Qt::ElideRight, 180));
    // A tool tip that looks like markup is read as markup: such a text goes
    // in escaped, so it shows as it is and nothing it names is loaded.
    m_pForm->textEditContent->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
}

void MessagePopup::moveToIndex(int index) {
    if (index == m_nIndex) return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Jumps without animation, by the same formula as the slide's end point: in a work area
        // 1040 high, going from index 2 to 1 moves y from 940 to 990.
        move(area.width() - width(), area.height() - index * height());
    }
    m_nIndex = index;
}
