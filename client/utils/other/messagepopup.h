// A small frameless notice for the bottom right corner of the primary
// screen's work area: one line of text and a close button. It slides in
// (and becomes opaque) when shown, counts seconds down once shown, and runs
// its animation backward to close, after which it deletes itself
// (delete-on-close). Application exit closes it too.
//
// GUI thread only. A popup is a top-level window without parent; the
// MessageTask that made it holds it by QPointer and may delete it first.
// Stack positions count from 1 (the lowest); the popup at position n ends
// at (W - 270, H - 50 n) of a work area W x H.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QPushButton;
class QTimer;

// The popup's form: the widgets and layouts, named as the style sheets
// select them.
struct MessagePopupForm {
    QGridLayout* gridLayout = nullptr;
    QWidget* widgetBg = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLineEdit* textEditContent = nullptr;
    QPushButton* btnClose = nullptr;

    void setupUi(QWidget* popup);
    void retranslateUi(QWidget* popup);
};

class MessagePopup : public QWidget {
    Q_OBJECT
public:
    MessagePopup(int index, QString timestamp, QWidget* parent = nullptr);
    ~MessagePopup() override;

    // Shows the text with a countdown of 6 seconds (the int is not used).
    void showMessage(QString text, int);
    // The same with a countdown of `seconds`, replaying the show animation.
    void showMessage(QString text, int, int seconds);
    // The text elided at the right to 180 px, with the whole text as tooltip.
    void setText(QString text);
    void moveToIndex(int index);

    int animationFlags() const { return m_nFlags; }
    void setAnimationFlags(int flags);
    void setIndex(int index) { m_nIndex = index; }
    void setCountdown(int seconds);

    // For tests.
    int index() const { return m_nIndex; }
    QString timestamp() const { return m_strTimestamp; }
    int secondsLeft() const { return m_nSeconds; }
    bool isShown() const { return m_bShown; }
    const MessagePopupForm* form() const { return m_pForm; }
    QParallelAnimationGroup* animationGroup() const { return m_pGroup; }
    QPropertyAnimation* opacityAnimation() const { return m_pOpacityAnimation; }
    QPropertyAnimation* posAnimation() const { return m_pPosAnimation; }
    QTimer* countdownTimer() const { return m_pTimer; }

public slots:
    void closeMessage();
    void closeMessage(bool);

signals:
    void signClose(QString timestamp);
    void signAnimationFinished();

private slots:
    void slotsAnimationFinished();
    void slotsTick();

private:
    MessagePopupForm* m_pForm = nullptr;
    int m_nFlags = 0;
    QParallelAnimationGroup* m_pGroup = nullptr;
    bool m_bShown = false;
    QPropertyAnimation* m_pOpacityAnimation = nullptr;
    QPropertyAnimation* m_pPosAnimation = nullptr;
    QTimer* m_pTimer = nullptr;
    int m_nSeconds = 0;
    int m_nIndex = 0;
    QString m_strTimestamp;
};
