#include "view/gamewidget/gamecloudchild.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "keyhook.h"
#include "other/appinit.h"
#include "other/gamerequest.h"
#include "other/stringfunc.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gamecontrols.h"
#include "view/gamewidget/gamebase/gameview.h"
#include "winkqsdk.h"

namespace {

// The stop request's tries, and the pause before the second (the third
// waits twice as long).
constexpr int kStopTries = 3;
std::atomic<int> g_stopRetryPauseMs{500};

// The stop request for a record whose session the back end allocated. A
// stop the back end did not take leaves the game machine reserved (and
// billed): it is sent again, a bounded number of times, each a little later
// than the last. Any thread; touches only its arguments.
T_FuncReturn StopWithRetries(const T_GameCloudParam& record, int pauseMs) {
    T_FuncReturn ret;
    for (int attempt = 1; attempt <= kStopTries; ++attempt) {
        ret = T_FuncReturn();
        if (GameRequest::requestStopGame(record, ret.code, ret.msg)) break;
        if (attempt < kStopTries) {
            LOG_WARNING("stop game failed (attempt %d of %d), trying again", attempt, kStopTries);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs * attempt));
        }
    }
    return ret;
}

QString Local(const char* text) { return QString::fromStdString(AnsiToUtf8(text ? text : "")); }

QString Filled(const char* text, int code) { return QString::fromUtf8(text).arg(code); }

// A JSON value as text: a number without fraction as an integer.
QString ValueText(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<long long>(d))) return QString::number(static_cast<long long>(d));
        return QString::number(d);
    }
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? "true" : "false";
    return QString();
}

}  // namespace

GameCloudChild::StatusAction GameCloudChild::statusAction(int code, bool shown, const QString& quality) {
    StatusAction a;
    auto progress = [&](int c, int p) {
        a.kind = StatusAction::Progress;
        a.progressCode = c;
        a.percent = p;
    };
    auto tip = [&](const QString& text, bool close) {
        a.kind = StatusAction::Tip;
        a.tip = text;
        a.tipClose = close;
    };
    switch (code) {
        case 50000: break;
        case 50001:
        case 50002: a.error = true; break;
        case 50003: progress(200, 20); break;
        case 50004:
        case 50005:
            a.error = true;
            a.inGame = 0;
            if (shown) {
                tip(Filled("消息交换失败，即将退出游戏[%1]", code), true);
            } else {
                progress(code, 1);
            }
            break;
        case 50006:
            a.running = true;
            progress(200, 80);
            break;
        case 50007:
        case 50008:
        case 50010:
            a.error = true;
            a.inGame = 0;
            if (shown) {
                tip(Filled("服务连接超时，即将退出游戏[%1]", code), true);
            } else {
                progress(code, code == 50007 ? 50 : 1);
            }
            break;
        case 50009:
            a.kind = StatusAction::Complete;
            a.inGame = 1;
            break;
        case 50011:
            // The start command's acceptance never ends a game already shown.
            if (!shown) progress(200, 50);
            break;
        case 50012: a.inGame = 0; break;
        case 50013:
            a.inGame = 0;
            tip(QString::fromUtf8("游戏退出"), true);
            break;
        case 50014:
            a.inGame = 0;
            tip(Filled("游戏退出[%1]", code), true);
            break;
        case 50015:
            a.error = true;
            a.inGame = 0;
            if (shown) {
                tip(Filled("游戏运行失败[%1]", code), true);
            } else {
                progress(code, 20);
            }
            break;
        case 50016:
            a.error = true;
            a.inGame = 0;
            tip(Filled("游戏运行失败[%1]", code), true);
            break;
        case 50017: tip(Filled("游戏运行异常[%1]", code), true); break;
        case 50018:
            a.videoLevel = 1;
            tip(QString::fromUtf8("已为您切换 %1 画质").arg(quality), false);
            break;
        case 50019:
            a.error = true;
            a.videoLevel = 0;
            tip(QString::fromUtf8("切换 %1 画质失败[%2]").arg(quality).arg(code), false);
            break;
        case 50020:
            // A success: logged at debug level like the other successes.
            tip(QString::fromUtf8("重启游戏成功"), false);
            break;
        case 50021:
            a.error = true;
            tip(Filled("重启游戏运行失败[%1]", code), false);
            break;
        case 50022: tip(QString::fromUtf8("游戏挂机成功，即将退出"), true); break;
        case 50023:
            a.error = true;
            tip(Filled("游戏挂机失败[%1]", code), false);
            break;
        case 50028:
            a.takenAway = true;
            tip(QString::fromUtf8("游戏成功被接管"), true);
            break;
        case 50029:
            a.error = true;
            tip(Filled("游戏被接管失败[%1]", code), false);
            break;
        case 50039:
            a.updateManual = true;
            tip(QString::fromUtf8("手动保存存储成功"), false);
            break;
        case 50040:
            a.error = true;
            tip(Filled("手动保存存档失败[%1]", code), false);
            break;
        // A paste of the game machine's files: the player sees how far the
        // files have come, and whether they all arrived, in the library's
        // own words ("远程文件获取中[<so far>/<in all>]" and the like).
        case 50060:
        case 50061:
            a.kind = StatusAction::Tip;
            a.tipIsText = true;
            break;
        case 50062:
            a.error = true;
            a.kind = StatusAction::Tip;
            a.tipIsText = true;
            break;
        default:
            a.known = false;
            a.error = true;
            break;
    }
    return a;
}

bool GameCloudChild::applyStatistics(const QByteArray& json, QString& rtt, QString& loss, QString& resolution,
                                     QString& fps) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject o = doc.object();
    if (o.contains("RTT")) rtt = ValueText(o.value("RTT"));
    if (o.contains("Packetslost")) loss = QString::number(o.value("Packetslost").toDouble(), 'f', 2);
    if (o.contains("ReceiveFPS")) fps = ValueText(o.value("ReceiveFPS"));
    if (o.contains("FrameHeightReceived")) {
        resolution = QString("%1x%2").arg(ValueText(o.value("FrameWidthReceived")),
                                          ValueText(o.value("FrameHeightReceived")));
    }
    return true;
}

bool GameCloudChild::isOpenableUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

GameCloudChild::GameCloudChild(T_GameCloudParam param, QWidget* parent) : QWidget(parent), m_stParam(param), m_strRoomId(param.room_id), m_strRoomUserId(param.room_user_id) {
    qRegisterMetaType<T_FuncReturn>("T_FuncReturn");
    m_bRunning = false;
    m_bStop = false;
    m_bInGame = false;
    m_bOverlayWarning = false;
    m_bQueueing = false;
    m_bGameShown = false;
    m_pSdk = m_stParam.sdk_handle;
    m_pWin = nullptr;
    m_strRtt = m_strLoss = m_strResolution = m_strFps = "--";
    m_pQueueTimer = new QTimer(this);
    m_pInfoTimer = new QTimer(this);
    m_pIdleTimer = new QTimer(this);
    m_pInfoTimer->start(1000);
    m_iSessionState = 0;
    m_stParam.start_param.clear();
    setAttribute(Qt::WA_NativeWindow);
    connect(this, &GameCloudChild::signOpenUrl, this, &GameCloudChild::slotsOpenUrl, Qt::QueuedConnection);
    initControls();
    initUser();
}

GameCloudChild::~GameCloudChild() {
    LOG_TRACE(">>>>>>>>>>>> GameCloudChild::~GameCloudChild");
    // No callback may reach the widget from here on.
    if (m_pWin && !m_bWinClosed) {
        KQ_CloseWin(m_pSdk, m_pWin, true);
        m_bWinClosed = true;
    }
    disconnect(this, nullptr, nullptr, nullptr);
    if (!m_bClosing && abandonPendingStart() && !m_stParam.sc_id.empty()) {
        // Deleted without a close after its play reply came: the session is
        // ended without waiting (the request touches only its copy).
        auto record = std::make_shared<T_GameCloudParam>(m_stParam);
        const int pauseMs = g_stopRetryPauseMs.load();
        QtConcurrent::run([record, pauseMs]() { StopWithRetries(*record, pauseMs); });
    }
    m_bRunning = false;
    m_bStop = true;
    m_bInGame = false;
    endQueue();
    endQualityAsk();
    finishUser();
    LOG_TRACE(">>>>>>>>>>>> GameCloudChild::~GameCloudChild end");
}

void GameCloudChild::createWin() {
    m_pWin = KQ_CreateWin(m_pSdk, reinterpret_cast<void*>(winId()), true, &GameCloudChild::sdkCallBack, this);
    m_bWinClosed = false;
    KQ_SetEnableGamePadMotor(m_pSdk, m_pWin, true);
    setClipCursor(false);
    // Made while a dialog of the window holds the game's input (a start or
    // reconnect making the window again): held from its start, as the
    // window it replaces.
    if (m_bInputHeld) holdInput(true);
}

void GameCloudChild::setClipCursor(bool on) { KQ_SetEnableClipCursor(m_pSdk, m_pWin, on); }

void GameCloudChild::holdInput(bool hold) {
    // The game window is a window of its own inside the host's: the
    // toolkit's modality does not reach it, and a click there would give it
    // the keyboard. The library drops its mouse and keys instead.
    m_bInputHeld = hold;
    KQ_SetEnableMouse(m_pSdk, m_pWin, !hold);
    KQ_SetEnableKeyboard(m_pSdk, m_pWin, !hold);
}

void GameCloudChild::setQualityName(const QString& name) {
    QMutexLocker lock(&m_statMutex);
    m_strQualityName = name;
}

QStringList GameCloudChild::statistics() const {
    QMutexLocker lock(&m_statMutex);
    return {m_strRtt, m_strLoss, m_strResolution, m_strFps};
}

std::list<std::pair<uint16_t, uint8_t>> GameCloudChild::heldKeys() const {
    QMutexLocker lock(&m_keyMutex);
    return m_heldKeys;
}

void GameCloudChild::waitFuncReturn(QFuture<T_FuncReturn> future, T_FuncReturn& result) {
    QEventLoop loop;
    QFutureWatcher<T_FuncReturn> watcher;
    connect(&watcher, &QFutureWatcher<T_FuncReturn>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
    future.waitForFinished();
    result = future.result();
}

bool GameCloudChild::startGame(int& code, QString& msg) {
    if (!m_pSdk) {
        code = 150001;
        msg = QString::fromUtf8("内部错误");
        return false;
    }
    if (m_bRunning) {
        code = 150002;
        msg = QString::fromUtf8("请勿重复启动");
        LOG_DEBUG("Please close the running program first, and then perform initialization");
        return false;
    }
    if (m_stParam.user_token.empty()) {
        code = 150003;
        msg = QString::fromUtf8("请稍候重试");
        LOG_ERROR("cloud token is empty");
        return false;
    }
    m_stParam.start_param.clear();
    // The native window id is read here, on the GUI thread; the request runs
    // on a copy of the record and never touches the widget.
    const int pads = KQ_GetGamePadNum(m_pSdk, reinterpret_cast<void*>(winId()));
    auto pending = std::make_shared<PendingStart>();
    pending->record = std::make_shared<T_GameCloudParam>(m_stParam);
    m_pPendingStart = pending;
    const int pauseMs = g_stopRetryPauseMs.load();
    QFuture<T_FuncReturn> future = QtConcurrent::run([pending, pads, pauseMs]() {
        T_GameCloudParam& record = *pending->record;
        T_FuncReturn ret;
        const bool ok = GameRequest::requestPlayGame(record, pads, ret.code, ret.msg);
        const bool queued = ok && ret.code == 201;
        bool closed;
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->replied = true;
            pending->queued = queued;
            closed = pending->closed;
        }
        // The widget closed while the back end allocated the session or
        // opened a queue: nobody else will end it.
        if (closed && queued) {
            LOG_WARNING("play reply opened a queue after the game was closed; cancelling it");
            int code = 0;
            QString msg;
            if (!QueueRequest::requestCancelQueue(record, code, msg)) {
                LOG_ERROR("cancel queue is error. msg = %s[%d]", msg.toUtf8().constData(), code);
            }
        } else if (closed && ok && !record.sc_id.empty()) {
            LOG_WARNING("play reply came after the game was closed; stopping its session");
            StopWithRetries(record, pauseMs);
        }
        return ret;
    });
    QPointer<GameCloudChild> self(this);
    T_FuncReturn ret;
    waitFuncReturn(future, ret);
    if (!self) return false;  // deleted while the request ran
    if (m_pPendingStart != pending) {
        // Closed while the request ran: the reply's session has been ended.
        code = 150006;
        msg = QString::fromUtf8("请稍候重试");
        return false;
    }
    m_pPendingStart.reset();
    m_stParam = *pending->record;
    code = ret.code;
    msg = ret.msg;
    if (code != 200) return false;

    setInGame(true);
    const int count = KQ_GetGamePadNum(m_pSdk, reinterpret_cast<void*>(winId()));
    LOG_DEBUG("get game pad num = %d", count);
    if (KQ_StartGame(m_pSdk, m_stParam.start_param.c_str(), count, &GameCloudChild::sdkCallBack, this)) {
        setSessionState(1);
        LOG_DEBUG("The command to start the game is sent successfully, the interface is loading, please wait...");
        return true;
    }
    code = 150006;
    msg = QString::fromUtf8("请稍候重试");
    LOG_ERROR("start game is error %d", code);
    setInGame(false);
    return false;
}

void GameCloudChild::setStopRetryPause(int ms) { g_stopRetryPauseMs = ms > 0 ? ms : 0; }

bool GameCloudChild::abandonPendingStart() {
    std::shared_ptr<PendingStart> pending = std::move(m_pPendingStart);
    m_pPendingStart.reset();
    if (!pending) return false;
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->closed = true;
    if (!pending->replied) return false;  // the request ends the session itself
    m_stParam = *pending->record;
    // A queue the reply opened is cancelled by the destruction (endQueue).
    if (pending->queued) m_bQueueing = true;
    return true;
}

bool GameCloudChild::closeGame() {
    m_bClosing = true;
    // A play reply that came while this close waited is taken over for the
    // stop below; one still under way stops its own session when it comes.
    abandonPendingStart();
    KQ_CloseWin(m_pSdk, m_pWin, true);
    m_bWinClosed = true;
    if (m_stParam.game_type == 1 && KQ_ExitGame(m_pSdk)) {
        LOG_DEBUG("The command to close the game was sent successfully, the interface is loading, please wait...");
    }
    const int state = m_iSessionState;
    if (state != 5 && state != 6) {
        auto record = std::make_shared<T_GameCloudParam>(m_stParam);
        const int pauseMs = g_stopRetryPauseMs.load();
        QFuture<T_FuncReturn> future =
            QtConcurrent::run([record, pauseMs]() { return StopWithRetries(*record, pauseMs); });
        QPointer<GameCloudChild> self(this);
        T_FuncReturn ret;
        waitFuncReturn(future, ret);
        if (!self) return true;
    }
    m_bRunning = false;
    return true;
}

void GameCloudChild::sdkCallBack(int type, void* data, void* user) {
    auto* self = static_cast<GameCloudChild*>(user);
    if (!self) return;
    switch (type) {
        case 0: self->sdkEvents(static_cast<const SdkStatusEvent*>(data)); break;
        case 1: self->statisticsEvents(static_cast<const SdkNetworkInfo*>(data)); break;
        case 2: self->openUrlEvents(static_cast<const SdkDataBuffer*>(data)); break;
        case 3: self->mouseEvents(static_cast<const T_MouseEvent*>(data)); break;
        case 4: self->keyboardEvents(static_cast<const T_KeyboardEvent*>(data)); break;
        case 5: self->gamepadEvents(static_cast<const T_GamePadEvent*>(data)); break;
        default: break;
    }
}

void GameCloudChild::sdkEvents(const SdkStatusEvent* event) {
    if (!event) return;
    const int code = event->code;
    const QString text = Local(event->text);
    QString quality;
    {
        QMutexLocker lock(&m_statMutex);
        quality = m_strQualityName;
    }
    StatusAction a = statusAction(code, m_bGameShown, quality);
    // A quality answer is for the oldest level asked: its tip names that
    // level, which may not be the one asked last.
    AskedLevel asked;
    bool popupsOwn = true;
    if (a.videoLevel >= 0 && takeAskedLevel(asked, popupsOwn))
        a = statusAction(code, m_bGameShown, GameControls::qualityName(asked.level, quality));
    const QByteArray utf8 = text.toUtf8();
    if (!a.known) {
        LOG_ERROR("SDK >>> other callback code %d %s", code, utf8.constData());
        return;
    }
    if (a.error) {
        LOG_ERROR("SDK CallBack >>> %d %s", code, utf8.constData());
    } else {
        LOG_DEBUG("SDK CallBack >>> %d %s", code, utf8.constData());
    }
    if (a.running) m_bRunning = true;
    if (a.takenAway) setSessionState(6);
    if (code == 50023) hangUpRefused();
    if (a.kind == StatusAction::Complete) {
        emit signStartGameProcess(200, text, 100, 1, true);
        m_bInGame = true;
        emit signFreeTime(true, 5);
        m_bOverlayWarning = true;
        return;
    }
    if (a.inGame == 0) m_bInGame = false;
    if (a.videoLevel >= 0) {
        // The level in force changes before the answer goes out, so that
        // whoever hears the answer reads the new level.
        if (a.videoLevel == 1 && asked.level != 0) m_iVideoLevel = asked.level;
        if (popupsOwn) {
            emit signVideoLevelChange(a.videoLevel == 1);
        } else {
            emit signOtherVideoLevelAnswer(a.videoLevel == 1);
        }
    }
    if (a.updateManual) emit signUpdateManual();
    if (a.kind == StatusAction::Progress) emit signStartGameProcess(a.progressCode, text, a.percent, 1, false);
    if (a.kind == StatusAction::Tip) emit signShowNewsTip(a.tipIsText ? text : a.tip, a.tipClose, true);
}

void GameCloudChild::statisticsEvents(const SdkNetworkInfo* info) {
    if (!info || !m_bRunning || !info->json) return;
    const QByteArray json = QByteArray::fromStdString(AnsiToUtf8(info->json));
    QMutexLocker lock(&m_statMutex);
    QString rtt = m_strRtt, loss = m_strLoss, resolution = m_strResolution, fps = m_strFps;
    if (!applyStatistics(json, rtt, loss, resolution, fps)) return;
    m_strRtt = rtt;
    m_strLoss = loss;
    m_strResolution = resolution;
    m_strFps = fps;
}

void GameCloudChild::openUrlEvents(const SdkDataBuffer* buffer) {
    if (!buffer || !m_bRunning) return;
    if (buffer->length <= 0 || !buffer->data) {
        LOG_ERROR("open url is error. url is empty");
        return;
    }
    const QString text = QString::fromUtf8(static_cast<const char*>(buffer->data), buffer->length);
    const QUrl url(text, QUrl::TolerantMode);
    if (!isOpenableUrl(url)) {
        LOG_ERROR("open url is refused (not http or https). url: %s", text.toUtf8().constData());
        return;
    }
    emit signOpenUrl(url);
}

void GameCloudChild::slotsOpenUrl(QUrl url) {
    if (!QDesktopServices::openUrl(url)) {
        LOG_ERROR("open url is error. url: %s", url.toString().toUtf8().constData());
    }
}

void GameCloudChild::mouseEvents(const T_MouseEvent* event) {
    if (!event) return;
    if (g_bLogMouse) {
        LOG_INFO("mouseEvent [ posx = %d, posy = %d, width = %d, height = %d, relativex = %d, relativey = %d, "
                 "btn = %d, wheel = %d ] room_id = %s room_user_id = %s",
                 event->posx, event->posy, event->width, event->height, event->relativex, event->relativey,
                 event->btn, event->wheel, m_strRoomId.c_str(), m_strRoomUserId.c_str());
    }
    m_iIdleCounter = 0;
    // A button the game got pressed: the window holding this widget hears
    // of it (a click into the game between two on its title makes no double
    // click there). Queued to the GUI thread; dropped if the widget has gone.
    const uint8_t before = m_lastMouseButtons.exchange(event->btn);
    if ((event->btn & ~before & 7) != 0) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (auto* view = qobject_cast<GameView*>(window())) view->gamePressed();
            },
            Qt::QueuedConnection);
    }
}

void GameCloudChild::keyboardEvents(const stKeyboardEvent* event) {
    if (!event) return;
    const uint16_t k = event->key;
    std::list<std::pair<uint16_t, uint8_t>> copy;
    {
        QMutexLocker lock(&m_keyMutex);
        for (auto it = m_heldKeys.begin(); it != m_heldKeys.end();) {
            if (it->first == k || !win::IsKeyPhysicallyDown(it->first)) {
                it = m_heldKeys.erase(it);
            } else {
                ++it;
            }
        }
        if (event->down == 1) {
            m_heldKeys.emplace_back(k, 1);
            copy = m_heldKeys;
        } else {
            copy = m_heldKeys;
            copy.emplace_back(k, 0);
        }
    }
    if (g_bLogKeyboard) {
        LOG_INFO("-------------------- keyboardEvents start -------------------------------");
        for (const auto& e : copy) {
            LOG_INFO("keyboardEvents: key = %d down = %d room_id = %s room_user_id = %s", e.first, e.second,
                     m_strRoomId.c_str(), m_strRoomUserId.c_str());
        }
        LOG_INFO("--------------------- keyboardEvents end ------------------------------");
    }
    m_iIdleCounter = 0;
}

void GameCloudChild::gamepadEvents(const T_GamePadEvent* event) {
    if (!event) return;
    if (event->code == 50036) {
        if (g_bLogGamepad) {
            LOG_INFO("player = %d wButtons = %d, bLeftTrigger = %d, bRightTrigger = %d, LX = %d, LY = %d, RX = %d, "
                     "RY = %d",
                     event->player, event->wButtons, event->bLeftTrigger, event->bRightTrigger, event->LX, event->LY,
                     event->RX, event->RY);
        }
    } else {
        LOG_INFO("player = %d add = %d room_id = %s room_user_id = %s", event->player, event->add,
                 m_strRoomId.c_str(), m_strRoomUserId.c_str());
    }
    m_iIdleCounter = 0;
}
