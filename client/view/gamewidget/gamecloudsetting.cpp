// GameCloud: the in-game tool bar, its popups, its modal dialogs and the
// account strip (see gamecloud.h). GUI thread only. A modal dialog runs a nested event loop in
// which the window may be closed or deleted; every slot that runs one checks
// a QPointer to the window afterwards and touches nothing when it is gone.
#include <QDialog>
#include <QPointer>

#include "other/gamemessage.h"
#include "tracery.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingarchive.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gamesettinghungup.h"
#include "view/gamesetting/gamesettingsets.h"
#include "view/gamesetting/gametoptip.h"
#include "view/gamewidget/gamebase/gameuserconfig.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

void GameCloud::connectToolBar() {
    m_pSetting = new GameSetting(m_stParam, this);
    m_pSetting->hide();
    m_pSetting->installEventFilter(this);
    connect(m_pSetting, &GameSetting::signGameTopTip, this, &GameCloud::slotsGameTopTip);
    connect(m_pSetting, &GameSetting::signFullScreen, this, &GameCloud::slotsFullScreen);
    connect(m_pSetting, &GameSetting::signGSDisplay, this, &GameCloud::slotsGSDisplay);
    connect(m_pSetting, &GameSetting::signGSHungup, this, &GameCloud::slotsGSHungup);
    connect(m_pSetting, &GameSetting::signGSSets, this, &GameCloud::slotsGSSets);
    connect(m_pSetting, &GameSetting::signGSExit, this, &GameCloud::slotsClose);
    connect(m_pSetting, &GameSetting::signGSArchive, this, &GameCloud::slotsGSArchive);
    connect(m_pSetting, &GameSetting::signGSAssistant, this, &GameCloud::slotsGSAssistant);
    connect(m_pSetting, &GameSetting::signGSRepair, this, &GameCloud::slotsGSRepair);
    connect(this, &GameCloud::signVolumn, m_pChild, &GameCloudChild::slotsAudioPlay);
    connect(this, &GameCloud::signMotor, m_pChild, &GameCloudChild::slotsGamePadMotor);
    connect(this, &GameCloud::signInternet, m_pChild, &GameCloudChild::slotsInternetInfo);
    connect(this, &GameCloud::signDisplay, m_pChild, &GameCloudChild::slotsScreenDisplay);
    // The account strip polls the user's account from now on, hidden.
    m_pTopTip = new GameTopTip(m_stParam, this);
    m_pTopTip->resize(400, 32);
    connect(m_pTopTip, &GameTopTip::signUsersUpdate, m_pSetting, &GameSetting::slotsUsersUpdate);
    connect(m_pTopTip, &GameTopTip::signUsersUpdate, this, &GameCloud::slotsUsersUpdate);
    connect(m_pTopTip, &GameTopTip::signLaunchRechargePage, this, &GameCloud::signLaunchRechargePage);
    m_pTopTip->hide();
}

void GameCloud::toggleToolBar() {
    if (!m_pChild || !m_pChild->gameShown() || m_bClosing) return;
    if (m_pSetting->isVisible()) {
        m_pSetting->uncheckPopups();
        m_pSetting->hide();
        slotsGameTopTip(false);
    } else {
        m_pSetting->show();
        placeOverlays();
    }
}

void GameCloud::slotsGameTopTip(bool bShow) {
    if (!m_pTopTip) return;
    if (!bShow) {
        m_pTopTip->hide();
        return;
    }
    m_pTopTip->move(topTipPlace(mapToGlobal(m_pGameView->pos()), m_pGameView->width()));
    m_pTopTip->show();
}

void GameCloud::slotsUsersUpdate(int expire) { slotsExpireChanged(expire); }

void GameCloud::slotsGSDisplay(bool bShow, QPoint pos) {
    if (!bShow) {
        if (m_pGSDisplay) m_pGSDisplay->hide();
        return;
    }
    if (!m_pGSDisplay) {
        m_pGSDisplay = new GameSettingDisplay(this);
        connect(m_pGSDisplay, &GameSettingDisplay::signVideoLevel, m_pChild, &GameCloudChild::slotsVideoLevelChange);
        // The answer may come from a session-library thread: automatic.
        connect(m_pChild, &GameCloudChild::signVideoLevelChange, m_pGSDisplay,
                &GameSettingDisplay::slotsVideoLevelChange);
        // After the popup's own reading of an answer, the checked button is
        // the level the session has in force (an answer to the start's own
        // request, or one that came after the popup stopped waiting).
        connect(m_pChild, &GameCloudChild::signVideoLevelChange, m_pGSDisplay, [this](bool) { showLevelInForce(); });
        // An answer to another level (the start's own, an older pick) leaves
        // the popup's wait for its own answer; the checked button follows
        // the level in force when nothing is awaited.
        connect(m_pChild, &GameCloudChild::signOtherVideoLevelAnswer, m_pGSDisplay,
                [this](bool) { showLevelInForce(); });
        connect(m_pGSDisplay, &GameSettingDisplay::signVideoLevelTimeout, m_pChild,
                &GameCloudChild::slotsVideoLevelTimeout);
        // A wait given up on checks the level in force, which another answer
        // may have changed meanwhile.
        connect(m_pGSDisplay, &GameSettingDisplay::signVideoLevelTimeout, m_pGSDisplay,
                [this](int) { showLevelInForce(); });
        m_pGSDisplay->resize(400, 60);
    }
    // The level in force, not the stored preference: a non-member's stored
    // member level was refused and is not in force.
    showLevelInForce();
    m_pGSDisplay->setExpire(m_iExpire);
    m_pGSDisplay->move(displayPopupPlace(pos));
    m_pGSDisplay->show();
    m_pSetting->uncheckButton(1);
}

void GameCloud::placePopups() {
    if (!m_pSetting) return;
    if (m_pGSDisplay && m_pGSDisplay->isVisible())
        m_pGSDisplay->move(displayPopupPlace(m_pSetting->displayButtonCorner()));
    if (m_pGSHungup && m_pGSHungup->isVisible()) m_pGSHungup->move(hungupPopupPlace(m_pSetting->hungupButtonCorner()));
}

void GameCloud::showLevelInForce() {
    if (!m_pGSDisplay || !m_pChild || m_pGSDisplay->pendingLevel() != 0) return;
    m_pGSDisplay->setVideoLevel(m_pChild->videoLevel());
}

void GameCloud::slotsGSHungup(bool bShow, QPoint pos) {
    if (!bShow) {
        if (m_pGSHungup) m_pGSHungup->hide();
        return;
    }
    if (!m_pGSHungup) {
        m_pGSHungup = new GameSettingHungup(this);
        connect(m_pGSHungup, &GameSettingHungup::signHangUpGame, m_pChild, &GameCloudChild::slotsHangUpGame);
        m_pGSHungup->resize(200, 60);
    }
    m_pGSHungup->setExpire(m_iExpire);
    m_pGSHungup->move(hungupPopupPlace(pos));
    m_pGSHungup->show();
    m_pSetting->uncheckButton(0);
}

void GameCloud::slotsGSSets() {
    m_pSetting->uncheckPopups();
    if (m_pGSSets) return;
    auto* dlg = new GameSettingSets(this);
    m_pGSSets = dlg;
    dlg->resize(360, 240);
    connect(dlg, &GameSettingSets::signGSSVolumn, this, &GameCloud::slotsGSSVolumn);
    connect(dlg, &GameSettingSets::signGSSMotor, this, &GameCloud::slotsGSSMotor);
    connect(dlg, &GameSettingSets::signGSSInternet, this, &GameCloud::slotsGSSInternet);
    connect(dlg, &GameSettingSets::signGSSDisplay, this, &GameCloud::slotsGSSDisplay);
    dlg->setUserInfo(m_pChild->userInfo());
    runToolDialog(dlg, 3);
}

void GameCloud::slotsGSArchive() {
    m_pSetting->uncheckPopups();
    if (m_pGSArchive) return;
    auto* dlg = new GameSettingArchive(m_stParam, this);
    m_pGSArchive = dlg;
    connect(dlg, &GameSettingArchive::signShowNewsTip, this, &GameView::slotsShowNewsTip);
    connect(dlg, &GameSettingArchive::signGameLoad, m_pChild, &GameCloudChild::slotsGameLoad);
    connect(dlg, &GameSettingArchive::signManulSave, m_pChild, &GameCloudChild::slotsManulSave);
    // Reported on a session-library thread: automatic, hence queued.
    connect(m_pChild, &GameCloudChild::signUpdateManual, dlg, &GameSettingArchive::slotsUpdateManual);
    connect(dlg, &GameSettingArchive::signLoadArchive, this, &GameCloud::signLoadArchive);
    dlg->setExpire(m_iExpire);
    dlg->refreshSaveVerList();
    dlg->resize(560, 340);
    runToolDialog(dlg, 2);
}

void GameCloud::slotsGSAssistant() {
    m_pSetting->uncheckPopups();
    if (findChild<GameSettingAssistant*>(QString(), Qt::FindDirectChildrenOnly)) return;
    auto* dlg = new GameSettingAssistant(QString::fromStdString(m_stParam.game_platform), this);
    dlg->resize(450, 230);
    // Direct: the run path and arguments are the dialog's and live only
    // while the signal is delivered.
    connect(dlg, &GameSettingAssistant::signRunas, m_pChild, &GameCloudChild::slotsRunas, Qt::DirectConnection);
    runToolDialog(dlg, 4);
}

int GameCloud::execDialog(QDialog* dlg) {
    // The game window is an X window of its own inside this one: the
    // toolkit's modality does not reach it. From the dialog's start, whoever
    // has the activation meanwhile (the dialog, another program, this
    // window), the library drops the game's mouse and keys.
    QPointer<GameCloud> self(this);
    ++m_iDialogsOpen;
    if (!m_bInputHeld && m_pChild) m_pChild->holdInput(true);
    m_bInputHeld = true;
    const int result = dlg->exec();
    if (!self) return result;
    --m_iDialogsOpen;
    if (isActiveWindow()) releaseInputHold();
    return result;
}

void GameCloud::releaseInputHold() {
    // Once every dialog has ended and the window has the activation again
    // (at once when it has it as the last dialog ends). Not with the dialog
    // itself: the library reads the option when its thread handles a press,
    // a little after the player made it, and a press made beside the
    // dialog just before it was answered got through more often so.
    if (!m_bInputHeld || m_iDialogsOpen > 0) return;
    m_bInputHeld = false;
    if (m_pChild) m_pChild->holdInput(false);
}

void GameCloud::runToolDialog(QDialog* dlg, int button) {
    QPointer<GameCloud> self(this);
    QPointer<QDialog> guard(dlg);
    execDialog(dlg);
    if (!self) return;  // the window went during the run, and the dialog with it
    delete guard.data();
    if (!m_bClosing) m_pSetting->uncheckButton(button);
}

void GameCloud::slotsGSRepair() {
    // Restarting the remote game loses its unsaved state: ask first.
    if (m_bRepairAsking || m_bClosing) return;
    m_pSetting->uncheckPopups();
    m_bRepairAsking = true;
    QPointer<GameCloud> self(this);
    auto* ask = new GameMessage(this);
    QPointer<GameMessage> guard(ask);
    ask->setTitle(QString::fromUtf8("修复"));
    ask->setContent(QString::fromUtf8("确定要重启游戏吗？"));
    ask->hideButtons(1);
    const int result = execDialog(ask);
    if (!self) return;
    delete guard.data();
    m_bRepairAsking = false;
    if (result != 1 || m_bClosing || !m_pChild) return;
    LOG_TRACE("repair: restart game");
    m_pChild->slotsRestartGame();
}

void GameCloud::slotsGSSVolumn(bool bVolumn) { emit signVolumn(!bVolumn); }

void GameCloud::slotsGSSMotor(bool bMotor) { emit signMotor(bMotor); }

void GameCloud::slotsGSSInternet(bool bInternet) { emit signInternet(bInternet); }

void GameCloud::slotsGSSDisplay(bool bDisplay) { emit signDisplay(bDisplay); }
