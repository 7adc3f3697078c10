// GameCloudChild: the user's in-game settings (loaded at construction,
// applied when the start completes, saved at close) and the play-time cost
// loop. The load and the loop run on Qt's global thread pool; both touch the
// widget only through atomics, the cost record under m_costMutex and queued
// calls, and the destructor waits for both (finishUser).
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <memory>

#include "tracery.h"
#include "view/gamewidget/gamebase/gamecost.h"
#include "view/gamewidget/gamebase/gameuserconfig.h"
#include "view/gamewidget/gamecloudchild.h"

void GameCloudChild::initUser() {
    m_stUserInfo = T_UserInfo();
    m_bUserInfoLoaded = false;
    m_bUserInfoApplied = false;
    m_iCostStepMs = GameCost::kStepMs;
    refreshCostRecord();
    // The load's result reaches the widget as a queued call: the destructor
    // waits for the task, and a call still queued then goes with the widget.
    auto record = std::make_shared<const T_GameCloudParam>(m_stParam);
    // Without a back end or a signed-in user there are no settings to load.
    if (!record->as_url.empty() && !record->user_token.empty())
        m_userLoad = QtConcurrent::run([this, record]() {
            LoadedUserConfig loaded;
            int code = 200;
            QString msg;
            if (!GameUserConfig::requestGetUserConfig(*record, loaded, code, msg)) return;
            QMetaObject::invokeMethod(
                this, [this, loaded]() { userInfoArrived(loaded); }, Qt::QueuedConnection);
        });
    // The loop holds its pool thread for the widget's whole life; the pool
    // grows by one meanwhile, so the requests a user waits for never queue
    // behind it on a machine with few cores.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(pool->maxThreadCount() + 1);
    m_costLoop = QtConcurrent::run([this]() { costThread(); });
}

void GameCloudChild::finishUser() {
    m_bStop = true;
    m_bInGame = false;
    m_userLoad.waitForFinished();
    m_costLoop.waitForFinished();
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(pool->maxThreadCount() - 1);
}

void GameCloudChild::userInfoArrived(const LoadedUserConfig& loaded) {
    const int picked = m_stUserInfo.display_grade;
    GameUserConfig::merge(loaded, m_stUserInfo);
    // The level the player picked in this game stays the one to keep.
    if (m_bLevelPicked) m_stUserInfo.display_grade = picked;
    m_bUserInfoLoaded = true;
    const bool late = m_bUserInfoApplied;
    if (late) applyUserInfo();
    emit signUserInfoLoaded(late);
}

void GameCloudChild::applyUserInfo() {
    m_bUserInfoApplied = true;
    slotsAudioPlay(m_stUserInfo.audio == 1);
    slotsInternetInfo(m_stUserInfo.show_network_info == 1);
    slotsScreenDisplay(m_stUserInfo.show_picture_info == 1);
    slotsGamePadMotor(m_stUserInfo.handle_shock == 1);
}

void GameCloudChild::saveUserConfig() {
    // Settings that never arrived are not sent back: the defaults would
    // replace what the back end keeps for the user.
    if (!m_bUserInfoLoaded) {
        LOG_DEBUG("user config not loaded, not saved");
        return;
    }
    auto record = std::make_shared<const T_GameCloudParam>(m_stParam);
    const T_UserInfo info = m_stUserInfo;
    QFuture<T_FuncReturn> future = QtConcurrent::run([record, info]() {
        T_FuncReturn ret;
        GameUserConfig::requestSaveUserConfig(*record, info, ret.code, ret.msg);
        return ret;
    });
    T_FuncReturn ret;
    waitFuncReturn(future, ret);
}

void GameCloudChild::refreshCostRecord() {
    QMutexLocker lock(&m_costMutex);
    m_costRecord = m_stParam;
}

void GameCloudChild::costThread() {
    int counter = GameCost::kFirstTick;
    while (!m_bStop) {
        if (!GameCost::step(counter)) {
            QThread::msleep(static_cast<unsigned long>(m_iCostStepMs.load()));
            continue;
        }
        if (!m_bInGame) continue;
        T_GameCloudParam record;
        {
            QMutexLocker lock(&m_costMutex);
            record = m_costRecord;
        }
        int remind = 0;
        int remainTimes = 0;
        int status = 0;
        QString msg;
        if (!GameCost::requestGameCost(record, remind, remainTimes, status, msg)) continue;
        const QString tip = GameCost::cloudTip(remind, remainTimes, msg);
        if (!tip.isEmpty()) emit signShowNewsTip(tip, false, true);
    }
}
