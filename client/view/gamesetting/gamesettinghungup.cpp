/*
 * Offers two hang-up times and turns a click into a signal that carries the chosen time in seconds
 * with the stored membership value.
 */
#include "view/gamesetting/gamesettinghungup.h"

#include <QButtonGroup>
#include <QPushButton>

#include "other/toolwindow.h"
#include "view/gamesetting/choicepopup.h"

GameSettingHungup::GameSettingHungup(QWidget* parent) : QWidget(parent) {
    buildForm();
    ToolWindow::make(this);
    setAttribute(Qt::WA_TranslucentBackground);
    m_iExpire = 0;
    choicepopup::MemberBadge(this, 165, 6);
    // buildForm has to run first, because it creates the group connected here.
    connect(m_pGroup, &QButtonGroup::idClicked, this, &GameSettingHungup::slotsHungupChanged);
}

void GameSettingHungup::buildForm() {
    setObjectName(QStringLiteral("GameSettingHungup"));
    setWindowTitle(QStringLiteral("GameSettingHungup"));
    resize(201, 46);
    static const choicepopup::Choice times[] = {{"btnGSDSecond1", "5分钟", 5}, {"btnGSDSecond2", "10分钟", 10}};
    m_pGroup = choicepopup::Build(this, "widgetGSHBackground", times, sizeof(times) / sizeof(times[0]), false);
}

QPushButton* GameSettingHungup::button(int id) const { return qobject_cast<QPushButton*>(m_pGroup->button(id)); }

// Ids are minutes, so 5 gives 300 and 10 gives 600. The membership value is only passed on; no
// click is held back because of it.
void GameSettingHungup::slotsHungupChanged(int id) { emit signHangUpGame(id * 60, m_iExpire); }
