/*
 * Lets the player ask for one of five picture levels and keeps the checked button in step with the
 * level in force. An accepted click in slotsDisplayChanged locks the buttons through setPending,
 * starts the single-shot timer and raises the request. Either slotsVideoLevelChange or
 * answerWaitOver then unlocks them and settles which button is checked. m_iPending links these
 * steps, with 0 meaning that nothing is awaited.
 */
#include "view/gamesetting/gamesettingdisplay.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QTimer>

#include <atomic>

#include "other/toolwindow.h"
#include "view/gamesetting/choicepopup.h"

namespace {

std::atomic<int> g_answerWaitMs{10000};

}  // namespace

void GameSettingDisplay::setAnswerWaitMs(int ms) { g_answerWaitMs = ms; }

int GameSettingDisplay::answerWaitMs() { return g_answerWaitMs; }

GameSettingDisplay::GameSettingDisplay(QWidget* parent) : QWidget(parent) {
    buildForm();
    // Made before the click connection below, since an accepted click starts it through
    // setPending.
    m_pAnswerWait = new QTimer(this);
    m_pAnswerWait->setSingleShot(true);
    m_pAnswerWait->setInterval(g_answerWaitMs.load());
    connect(m_pAnswerWait, &QTimer::timeout, this, &GameSettingDisplay::answerWaitOver);
    ToolWindow::make(this);
    setAttribute(Qt::WA_TranslucentBackground);
    choicepopup::MemberBadge(this, 290, 6);
    choicepopup::MemberBadge(this, 365, 6);
    connect(m_pGroup, &QButtonGroup::idClicked, this, &GameSettingDisplay::slotsDisplayChanged);
}

void GameSettingDisplay::buildForm() {
    setObjectName(QStringLiteral("GameSettingDisplay"));
    setWindowTitle(QStringLiteral("GameSettingDisplay"));
    resize(419, 58);
    static const choicepopup::Choice levels[] = {{"btnGSDGuangsu", "光速", 6},
                                                 {"btnGSDBiaozhun", "标准", 7},
                                                 {"btnGSDGaoqing", "高清", 8},
                                                 {"btnGSDChaoqing", "超清", 9},
                                                 {"btnGSDLanguang", "蓝光", 10}};
    m_pGroup = choicepopup::Build(this, "widgetGSDBackground", levels, sizeof(levels) / sizeof(levels[0]),
                                   true);
}

QPushButton* GameSettingDisplay::button(int id) const { return qobject_cast<QPushButton*>(m_pGroup->button(id)); }

void GameSettingDisplay::setVideoLevel(int id) {
    QAbstractButton* b = m_pGroup->button(id);
    if (!b) return;
    b->setChecked(true);  // setChecked raises no click
    m_iVideoLevel = id;
}

void GameSettingDisplay::setPending(int level) {
    m_iPending = level;
    for (QAbstractButton* b : m_pGroup->buttons()) b->setEnabled(level == 0);
    if (level != 0) {
        m_pAnswerWait->start();
    } else {
        m_pAnswerWait->stop();
    }
}

void GameSettingDisplay::answerWaitOver() {
    // Copied first, because setPending(0) clears the field and the signal still has to name the
    // level.
    const int requested = m_iPending;
    if (requested == 0) return;
    setPending(0);
    // The click has already moved the check to the requested button; checking the old one moves it
    // back within the exclusive group.
    setVideoLevel(m_iVideoLevel);
    emit signVideoLevelTimeout(requested);
}

void GameSettingDisplay::slotsDisplayChanged(int id) {
    // An exclusive group still reports a click on the button that is already checked, so the level
    // in force is filtered out here.
    if (id == m_iVideoLevel || m_iPending != 0) return;
    // Must precede the emit: set after it, the wait could begin with its answer already consumed
    // and last until the timer fires.
    setPending(id);
    // The answer may come back inside this emit (a refusal), which ends the
    // wait again.
    emit signVideoLevel(id, m_iVideoLevel, m_iExpire);
}

// With 8 in force and 10 pending, true puts 10 in force and false checks 8 again.
void GameSettingDisplay::slotsVideoLevelChange(bool bChange) {
    const int requested = m_iPending;
    setPending(0);
    if (bChange) {
        // The level asked for, not whatever is checked now; an answer that
        // nobody here asked for takes the checked button.
        const int level = requested != 0 ? requested : m_pGroup->checkedId();
        // checkedId() is -1 when nothing is checked; no button has that id, so the level stays.
        if (m_pGroup->button(level)) setVideoLevel(level);
        return;
    }
    setVideoLevel(m_iVideoLevel);
}
