// A transient notice over a widget: a small coloured box with rounded
// corners and one line of white text near the parent's bottom centre. It
// stays for its show time, leaves with a hide animation (fade, slide or
// shrink) and then closes, which deletes it.
//
// GUI thread only. The tip is a child widget of its parent (never null),
// which also deletes it when the parent goes first; nobody keeps a
// reference to a tip shown by showTip. Each Show event places the tip again
// and starts the show time afresh; several tips on one parent do not know of
// each other.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QGraphicsDropShadowEffect;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QTimer;

class NewsTip : public QWidget {
    Q_OBJECT
public:
    explicit NewsTip(QWidget* parent);

    // Creates a tip on the parent, configures it with these values and shows
    // it; the tip deletes itself after its animation.
    static void showTip(QWidget* parent, const QString& text, const QColor& color, int hideMode, int direction,
                        int showTime, int animationTime);

    void setText(const QString& text);
    void setColor(const QColor& color);
    // 1 fade out, 2 slide out, 3 shrink.
    void setHideMode(int mode) { m_nHideMode = mode; }
    // Slide direction of hide mode 2: 1 left, 2 up, 3 right, 4 down.
    void setDirection(int direction) { m_nDirection = direction; }
    void setShowTime(int ms) { m_nShowTime = ms; }
    void setAnimationTime(int ms) { m_nAnimationTime = ms; }
    void setShadow(bool on);
    // Loads a picture into the icon label, which stays hidden.
    void setIcon(const QString& path);

    // The container's style sheet for a colour (no I/O).
    static QString colorStyle(const QColor& color);

    QString text() const;
    int hideMode() const { return m_nHideMode; }
    int direction() const { return m_nDirection; }
    int showTime() const { return m_nShowTime; }
    int animationTime() const { return m_nAnimationTime; }
    QWidget* container() const { return m_pContainer; }
    QLabel* textLabel() const { return m_pText; }
    QLabel* iconLabel() const { return m_pIcon; }
    QTimer* hideTimer() const { return m_pTimer; }
    QPropertyAnimation* animation() const { return m_pAnimation; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    // Fills the container's row: the icon label, then the text label.
    virtual void createContent(QBoxLayout* row);

private:
    // Sizes the tip to its text (wrapped within its parent) and puts it at
    // the parent's bottom centre.
    void place();
    void startHide();

    int m_nHideMode = 2;
    int m_nDirection = 2;
    int m_nAnimationTime = 500;
    int m_nShowTime = 4000;
    QTimer* m_pTimer = nullptr;
    QLabel* m_pIcon = nullptr;
    QLabel* m_pText = nullptr;
    QWidget* m_pContainer = nullptr;
    QPropertyAnimation* m_pAnimation = nullptr;
    // The effects belong to the tip while installed; installing another
    // deletes the one before, so both are guarded.
    QPointer<QGraphicsOpacityEffect> m_pOpacity;
    QPointer<QGraphicsDropShadowEffect> m_pShadow;
};
