// GameCloudChild: the in-game controls, the idle limit and the information
// overlay. GUI thread only, but for hangUpRefused (the library's threads).
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>

#include <memory>
#include <string>

#include "other/httpcancel.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gamecontrols.h"
#include "view/gamewidget/gamebase/gameoverlay.h"
#include "view/gamewidget/gamecloudchild.h"
#include "winkqsdk.h"

namespace {

constexpr int kHangUpState = 5;

}  // namespace

void GameCloudChild::initControls() {
    m_bShowNetworkInfo = false;
    m_bShowPictureInfo = false;
    m_iFreeTime = 0;
    connect(m_pIdleTimer, &QTimer::timeout, this, &GameCloudChild::slotsFreeTimeTimeout);
    connect(m_pInfoTimer, &QTimer::timeout, this, &GameCloudChild::slotsShowInfoTimeout);
    connect(this, &GameCloudChild::signFreeTime, this, &GameCloudChild::slotsFreeTime, Qt::QueuedConnection);
    connect(this, &GameCloudChild::signControlTimeOut, this, &GameCloudChild::slotsControlTimeOut);
}

QString GameCloudChild::qualityName() const {
    QMutexLocker lock(&m_statMutex);
    return m_strQualityName;
}

// --- hang-up ----------------------------------------------------------------

bool GameCloudChild::requestHangUp(int times, QString& config, int& code, QString& msg) {
    std::string text;
    const bool ok = GameControls::requestHangUp(m_stParam, times, text, code, msg);
    if (ok) config = QString::fromStdString(text);
    return ok;
}

void GameCloudChild::slotsHangUpGame(int times, int expire) {
    if (expire <= 0 && GameControls::isMemberHangUp(times)) {
        emit signShowNewsTip(QString::fromUtf8("会员才允许挂机 %1 分钟").arg(10), false, true);
        return;
    }
    QString config;
    int code = 0;
    QString msg;
    if (!requestHangUp(times, config, code, msg)) {
        emit signShowNewsTip(QString::fromUtf8("游戏挂机失败，%1[%2]").arg(msg).arg(code), false, true);
        return;
    }
    m_stUserInfo.handle_up_time = times;
    // The state is 5 before the command leaves, so that a refusal (50023)
    // arriving at once on the library's thread finds it and puts it back.
    const int before = m_iSessionState;
    m_iStateBeforeHangUp = before;
    setSessionState(kHangUpState);
    if (!KQ_HangUpGame(m_pSdk, config.toUtf8().constData())) {
        // Nothing was sent: the session goes on and its stop is still sent.
        m_iStateBeforeHangUp = -1;
        setSessionState(before);
        LOG_ERROR("hang up command is not sent");
    }
}

void GameCloudChild::hangUpRefused() {
    const int before = m_iStateBeforeHangUp.exchange(-1);
    if (before < 0) return;
    int expected = kHangUpState;
    m_iSessionState.compare_exchange_strong(expected, before);
}

// --- picture quality ----------------------------------------------------------

void GameCloudChild::slotsVideoLevelChange(int ivideolevel, int ivideolevelold, int expire) {
    changeVideoLevel(ivideolevel, ivideolevelold, expire, false);
}

void GameCloudChild::changeVideoLevel(int ivideolevel, int ivideolevelold, int expire, bool keepPreference) {
    const QString name = GameControls::qualityName(ivideolevel, qualityName());
    setQualityName(name);
    // A refused level changes nothing: the stored level's reply in flight
    // still counts then.
    if (refuseMemberLevel(ivideolevel, ivideolevelold, expire, name, keepPreference)) return;
    ++m_iQualityChanges;  // the stored level's reply in flight no longer counts
    if (!keepPreference) m_bLevelPicked = true;
    int code = 0;
    QString msg = QString::fromUtf8("内部错误");
    std::string config;
    const bool answered = GameControls::requestDisplayGrade(m_stParam, ivideolevel, config, code, msg);
    sendVideoLevel(ivideolevel, name, answered, config, code, msg, !keepPreference);
}

void GameCloudChild::askStoredVideoLevel(int ivideolevel, int ivideolevelold, int expire) {
    if (m_iStoredLevelAsked != 0 && ivideolevel == m_iStoredLevelAsked && m_iStoredLevelChange == m_iQualityChanges) {
        LOG_DEBUG("stored video level %d is asked already", ivideolevel);
        return;
    }
    const unsigned change = ++m_iQualityChanges;
    const QString name = GameControls::qualityName(ivideolevel, qualityName());
    setQualityName(name);
    if (refuseMemberLevel(ivideolevel, ivideolevelold, expire, name, true)) return;
    endQualityAsk();  // an older one's reply would no longer count
    m_iStoredLevelAsked = ivideolevel;
    m_iStoredLevelChange = change;
    auto record = std::make_shared<const T_GameCloudParam>(m_stParam);
    auto cancel = std::make_shared<HttpCancel>();
    m_pQualityCancel = cancel;
    m_bQualityAskOpen = true;
    const unsigned ask = ++m_iQualityAsks;
    // The reply reaches the widget as a queued call: the destructor waits
    // for the task, and a call still queued then goes with the widget.
    m_qualityAsk = QtConcurrent::run([this, record, cancel, ivideolevel, name, change, ask]() {
        int code = 0;
        QString msg = QString::fromUtf8("内部错误");
        std::string config;
        const bool answered = GameControls::requestDisplayGrade(*record, ivideolevel, config, code, msg, cancel.get());
        if (cancel->isCancelled()) return;
        QMetaObject::invokeMethod(
            this,
            [this, ivideolevel, name, answered, config, code, msg, change, ask]() {
                if (ask == m_iQualityAsks) m_bQualityAskOpen = false;  // else a newer ask's reply is to come
                if (change != m_iQualityChanges || m_bClosing || m_bStop) return;
                // A failed one may be asked for again.
                if (!sendVideoLevel(ivideolevel, name, answered, config, code, msg, false) &&
                    m_iStoredLevelChange == change)
                    m_iStoredLevelAsked = 0;
            },
            Qt::QueuedConnection);
    });
}

void GameCloudChild::endQualityAsk() {
    if (m_pQualityCancel) m_pQualityCancel->cancel();
    m_qualityAsk.waitForFinished();
    m_pQualityCancel.reset();
    m_bQualityAskOpen = false;
}

bool GameCloudChild::refuseMemberLevel(int ivideolevel, int ivideolevelold, int expire, const QString& name,
                                       bool keepPreference) {
    if (expire > 0 || !GameControls::isMemberLevel(ivideolevel)) return false;
    emit signShowNewsTip(QString::fromUtf8("会员才允许切换至 %1 画质").arg(name), false, true);
    emit signVideoLevelChange(false);
    if (!keepPreference) m_stUserInfo.display_grade = ivideolevelold;
    return true;
}

bool GameCloudChild::sendVideoLevel(int ivideolevel, const QString& name, bool answered, const std::string& config,
                                    int code, const QString& msg, bool pick) {
    bool ok = false;
    if (answered) {
        // The level is stored once the game machine has switched to it
        // (slotsVideoLevelAnswered); until then the stored one stays.
        connect(this, &GameCloudChild::signVideoLevelChange, this, &GameCloudChild::slotsVideoLevelAnswered,
                Qt::UniqueConnection);
        connect(this, &GameCloudChild::signOtherVideoLevelAnswer, this, &GameCloudChild::slotsVideoLevelAnswered,
                Qt::UniqueConnection);
        // Asked before the library sends it: the answer may come at once.
        const unsigned id = ++m_iLevelAskIds;
        {
            QMutexLocker lock(&m_levelsMutex);
            m_levelsAsked.push_back({id, ivideolevel, pick});
        }
        if (KQ_SetVideoLevel(m_pSdk, config.c_str())) {
            ok = true;
            code = 200;
        } else {
            {
                QMutexLocker lock(&m_levelsMutex);
                for (auto it = m_levelsAsked.begin(); it != m_levelsAsked.end(); ++it) {
                    if (it->id != id) continue;
                    m_levelsAsked.erase(it);
                    break;
                }
            }
            code = 160004;
            LOG_ERROR("Failed to switch video level");  // log text fixed by the design
        }
    }
    if (code != 200) {
        emit signShowNewsTip(QString::fromUtf8("切换 %1 画质失败[%2][%3]").arg(name, msg).arg(code), false, true);
    }
    if (!ok) emit signVideoLevelChange(false);
    return ok;
}

bool GameCloudChild::takeAskedLevel(AskedLevel& asked, bool& popupsOwn) {
    QMutexLocker lock(&m_levelsMutex);
    popupsOwn = true;  // an answer to no level asked goes to the popup, as before
    if (m_levelsAsked.empty()) return false;
    asked = m_levelsAsked.front();
    m_levelsAsked.pop_front();
    popupsOwn = asked.pick;
    for (const AskedLevel& later : m_levelsAsked) {
        if (later.pick) popupsOwn = false;
    }
    return true;
}

void GameCloudChild::slotsVideoLevelAnswered(bool accepted) {
    const int level = m_iVideoLevel;
    if (accepted && GameUserConfig::isDisplayGrade(level)) m_stUserInfo.display_grade = level;
}

int GameCloudChild::videoLevel() const {
    const int level = m_iVideoLevel;
    return GameUserConfig::isDisplayGrade(level) ? level : m_stParam.display_grade;
}

void GameCloudChild::slotsVideoLevelTimeout(int ivideolevel) {
    const QString name = GameControls::qualityName(ivideolevel, qualityName());
    emit signShowNewsTip(QString::fromUtf8("切换 %1 画质无应答，未生效").arg(name), false, true);
}

// --- commands straight to the session ------------------------------------------

void GameCloudChild::slotsRestartGame() {
    KQ_RestartGame(m_pSdk, "", "");
    setSessionState(2);
}

void GameCloudChild::slotsGameLoad(QString saveTime, QString saveEnable) {
    const QByteArray time = saveTime.toUtf8();
    const QByteArray enable = saveEnable.toUtf8();
    KQ_RestartGame(m_pSdk, time.constData(), enable.constData());
    setSessionState(2);
}

void GameCloudChild::slotsManulSave(QString saveConfig) {
    const QByteArray config = saveConfig.toUtf8();
    KQ_ManualSave(m_pSdk, config.constData(), config.size());
}

void GameCloudChild::slotsRunas(const char* path, int pathLen, const char* args, int argsLen) {
    // The arguments carry a login: they are never logged here.
    if (!KQ_SendRunas(m_pSdk, path, pathLen, args, argsLen)) {
        emit signShowNewsTip(QString::fromUtf8("上号失败，请稍后重试"), false, true);
    }
}

void GameCloudChild::slotsAudioPlay(bool on) {
    m_stUserInfo.audio = on ? 1 : 0;
    KQ_SetEnableAudioPlay(m_pSdk, on);
}

void GameCloudChild::slotsGamePadMotor(bool on) {
    m_stUserInfo.handle_shock = on ? 1 : 0;
    KQ_SetEnableGamePadMotor(m_pSdk, m_pWin, on);
}

void GameCloudChild::slotsInternetInfo(bool on) {
    m_bShowNetworkInfo = on;
    m_stUserInfo.show_network_info = on ? 1 : 0;
}

void GameCloudChild::slotsScreenDisplay(bool on) {
    m_bShowPictureInfo = on;
    m_stUserInfo.show_picture_info = on ? 1 : 0;
}

// --- idle limit -------------------------------------------------------------------

void GameCloudChild::slotsFreeTime(bool bFreeOff, unsigned int iFreeTime) {
    LOG_TRACE("free off = %d free time = %d", bFreeOff ? 1 : 0, iFreeTime);  // log text fixed by the design
    // The first picture of a start, reconnect or take-over: the session's
    // record is final, so the cost loop gets its copy.
    refreshCostRecord();
    if (bFreeOff && iFreeTime != 0) {
        if (!m_pIdleTimer->isActive()) m_pIdleTimer->start(1000);
        m_iFreeTime = iFreeTime * 60;
        m_iIdleCounter = 0;
    } else if (m_pIdleTimer->isActive()) {
        m_pIdleTimer->stop();
    }
}

void GameCloudChild::slotsFreeTimeTimeout() {
    const int n = ++m_iIdleCounter;
    const GameOverlay::IdleTick tick = GameOverlay::idleTick(static_cast<unsigned>(n), m_iFreeTime);
    QPointer<GameCloudChild> self(this);
    if (tick.close) {
        LOG_TRACE("free time: m_iFreeTimeSum = %d m_iFreeTime = %d", n, m_iFreeTime);  // log text fixed by the design
        emit signControlTimeOut(0, true);
        if (!self) return;  // the close may run a local event loop
    }
    if (tick.warn) emit signControlTimeOut(tick.remaining, false);
}

void GameCloudChild::slotsControlTimeOut(int endTimes, bool bClose) {
    if (bClose) {
        emit signClose();
        return;
    }
    emit signShowNewsTip(GameOverlay::idleWarning(endTimes), false, true);
}

// --- information overlay ---------------------------------------------------------

void GameCloudChild::slotsShowInfoTimeout() {
    QString text;
    bool poor = false;
    {
        QMutexLocker lock(&m_statMutex);
        text = GameOverlay::overlayText(m_bShowNetworkInfo, m_bShowPictureInfo, scIdText(), m_strRtt, m_strLoss,
                                        m_strResolution, m_strFps);
        if (m_bOverlayWarning && GameOverlay::isPoorNetwork(m_strLoss, m_strResolution, m_strFps)) {
            m_bOverlayWarning = false;
            poor = true;
        }
    }
    if (poor) emit signShowNewsTip(GameOverlay::poorNetworkTip(), false, true);
    emit signShowFloatingInfo(text);
}
