// The picture-quality popup beside the tool bar: five exclusive buttons for
// the levels 6 "光速" to 10 "蓝光" (the button group's ids are the level
// numbers the back end and the session use), badges over the two member
// levels. It never talks to the back end or the session itself: a click on
// a level other than the one in force raises signVideoLevel, and the
// session's answer comes back through slotsVideoLevelChange. A positive
// answer makes the requested level the one in force; a refusal checks the
// button of the level in force again.
//
// One request at a time: while an answer is awaited the level buttons are
// disabled, so two quick clicks cannot record the wrong level; any answer
// enables them again. An answer that does not come within the answer wait
// (answerWaitMs, 10 s) ends the wait as a refusal would: the button of the
// level in force is checked again, the buttons come back, and
// signVideoLevelTimeout tells the owner, who tells the player. An answer
// that comes after that is an answer nobody here waits for.
//
// GUI thread only. The answer may be raised on a session-library thread; it
// must then be connected queued (automatic connections do that). The popup
// is a window of its own owned by the cloud-game window and destroyed with
// it.
#pragma once

#include <QWidget>

class QButtonGroup;
class QTimer;
class QLabel;
class QPushButton;

class GameSettingDisplay : public QWidget {
    Q_OBJECT
public:
    explicit GameSettingDisplay(QWidget* parent);

    // Checks the button of `id` (6-10) without a signal and makes it the
    // level in force; other ids change nothing.
    void setVideoLevel(int id);
    void setExpire(int expire) { m_iExpire = expire; }

    int videoLevel() const { return m_iVideoLevel; }
    int expire() const { return m_iExpire; }
    // The level asked for and not yet answered; 0 when none.
    int pendingLevel() const { return m_iPending; }
    QButtonGroup* buttons() const { return m_pGroup; }
    QTimer* answerWait() const { return m_pAnswerWait; }
    // How long an answer is waited for, for popups made afterwards (tests
    // shorten it).
    static void setAnswerWaitMs(int ms);
    static int answerWaitMs();
    QPushButton* button(int id) const;

signals:
    // The new level, the level in force, and the membership value.
    void signVideoLevel(int level, int oldLevel, int expire);
    // No answer came for `level` within the answer wait.
    void signVideoLevelTimeout(int level);

public slots:
    void slotsDisplayChanged(int id);
    void slotsVideoLevelChange(bool bChange);

private:
    void buildForm();
    void setPending(int level);
    void answerWaitOver();

    int m_iExpire = 0;
    QButtonGroup* m_pGroup = nullptr;
    int m_iVideoLevel = 8;
    int m_iPending = 0;
    QTimer* m_pAnswerWait = nullptr;
};
