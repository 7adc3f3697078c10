// GameWeb's launch routing: the bridge's launch and queue-cancel methods, the
// game views it opens and closes, and the questions it asks before the
// client quits.

#include "view/gameframe/gameweb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "config/config.h"
#include "other/algorithm.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/ciphersettings.h"
#include "other/displaysettings.h"
#include "other/httpclient.h"
#include "other/pagedialogs.h"
#include "other/processfunc.h"
#include "other/stringfunc.h"
#include "other/systeminfo.h"
#include "tracery.h"
#include "view/gameframe/gamewebshared.h"
#include "view/gameframe/launchwire.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/queuerequest.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gameh5.h"
#include "winkqsdk.h"

using gamewebshared::PageExcerpt;

// ---------------------------------------------------------------------------
// Launch routing (the game views come later: nothing is ever open)

void GameWeb::slotsBtnClicked(E_FeaturesType id) {
    LOG_TRACE("Title bar sub-button switch. id = %d", static_cast<int>(id));
    if (id == E_FEATURES_BACK) {
        back();
    } else if (id == E_FEATURES_REFRESH) {
        // Over the error page a refresh is a retry of the portal, not a
        // reload of the error page; so it is over the page of another origin
        // that the portal's address led to (the notice asks for a refresh),
        // which has no bridge and which a reload would only show again.
        if (m_bLoadError || (m_pPortalNotice && !m_pPortalNotice->isHidden())) {
            load(m_netUrl);
        } else {
            reload();
        }
    }
}

namespace {

GameWeb::QuestionHook g_questionHook;
int g_cloudStartPauseMs = 1000;
int g_cloudLoginWaitMs = 20000;

// The number of the screen that holds the widget (0 when none does).
int ScreenNumberOf(const QWidget* widget) {
    const QWidget* top = widget->window();
    QScreen* s = top->windowHandle() ? top->windowHandle()->screen() : nullptr;
    if (!s) s = QGuiApplication::screenAt(top->geometry().center());
    const int index = QGuiApplication::screens().indexOf(s);
    return index < 0 ? 0 : index;
}

// One quit question; true unless the user answered No. `open` holds the box
// while it is open, so that a stop signal can answer it.
bool AskToQuit(QWidget* reference, const char* text, QPointer<QDialog>* open) {
    const QString question = QString::fromUtf8(text);
    int result = 0;
    if (g_questionHook) {
        result = g_questionHook(question);
    } else {
        auto* box = new AppMessageBox(nullptr);
        box->setMessage(question, 1, 0);
        // A dialog of the portal's window, centred on the portal whoever
        // moves that window: not a window of its own, always on top,
        // left behind where the window was.
        KeepOverWindow(box, reference);
        *open = box;
        result = box->exec();
        *open = nullptr;
        delete box;
    }
    return result != 0x10000;
}

}  // namespace

GameCloud* GameWeb::gameCloud() const { return m_pGameCloud.data(); }
GameArcade* GameWeb::gameArcade() const { return m_pGameArcade.data(); }
GameH5* GameWeb::gameH5() const { return m_pGameH5.data(); }

void GameWeb::setQuestionHook(QuestionHook hook) { g_questionHook = std::move(hook); }
void GameWeb::setCloudStartPauseMs(int ms) { g_cloudStartPauseMs = ms > 0 ? ms : 0; }
void GameWeb::setCloudLoginWaitMs(int ms) { g_cloudLoginWaitMs = ms > 0 ? ms : 0; }

void GameWeb::waitForLibraryLogin(const QPointer<GameCloud>& cloud) {
    if (m_bLibraryLoggedIn || g_cloudLoginWaitMs <= 0) return;
    LOG_TRACE("the cloud start waits for the library's login");
    m_bCloudAwaitsLogin = true;
    // The wait may last seconds: the player sees the start page meanwhile
    // (the start would show it), and may close it, which ends the start.
    if (!cloud->isVisible()) cloud->slotsFullScreen(false);
    // A session token held back for the open view logs in now: its game has
    // not started, so no events of a game can be lost.
    if (!m_strDeferredInitToken.isEmpty()) slotsInitGameCloud(m_strDeferredInitToken);
    QPointer<GameWeb> self(this);
    // The login's callback ends the wait (a queued call), as do the view's
    // close and the time limit.
    QEventLoop loop;
    m_pLoginWait = &loop;
    connect(cloud.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer::singleShot(g_cloudLoginWaitMs, &loop, &QEventLoop::quit);
    // Logged in before the loop was set: its queued call found no wait.
    if (!m_bLibraryLoggedIn && cloud) loop.exec();
    if (!self) return;
    m_pLoginWait = nullptr;
    m_bCloudAwaitsLogin = false;
    if (!m_bLibraryLoggedIn) LOG_WARNING("the library has not logged in; the cloud start goes on");
}

void GameWeb::slotsPlayGame(T_GameCloudParam stGameCloudParam, E_GAMECLOUD_TYPE eGameType) {
    const int screen = ScreenNumberOf(this);
    const int type = stGameCloudParam.game_type;
    if (type == 1) {
        if (m_pGameCloud) {
            if (m_pGameCloud->isMinimized()) m_pGameCloud->showNormal();
            m_pGameCloud->activateWindow();
            return;
        }
        stGameCloudParam.sdk_handle = m_pSdk;
        m_pGameCloud = new GameCloud(stGameCloudParam, nullptr);
        m_pGameCloud->moveToScreenCenter(screen, 400, 200);
        // A login that waited for this game runs once its view has gone.
        connect(m_pGameCloud.data(), &QObject::destroyed, this, [this] {
            QTimer::singleShot(0, this, [this] {
                if (m_strDeferredInitToken.isEmpty() || m_pGameCloud || m_bStopCloudToken) return;
                slotsInitGameCloud(m_strDeferredInitToken);
            });
        });
        connect(m_pGameCloud.data(), SIGNAL(signGameClose(QString, int)), this, SLOT(slotsGameClose(QString, int)),
                Qt::QueuedConnection);
        connect(m_pGameCloud.data(), SIGNAL(signLaunchRechargePage(QString)), this,
                SLOT(slotsLaunchRechargePage(QString)));
        connect(m_pGameCloud.data(), SIGNAL(signLoadArchive()), this, SLOT(slotsLoadArchive()));
        connect(this, SIGNAL(signQueueFinish(QString)), m_pGameCloud.data(), SIGNAL(signQueueFinish(QString)));
        // Queue, reconnect and take-over: the page hears every queue report.
        connect(m_pGameCloud.data(), &GameCloud::signGameQueueInfo, this,
                [this](T_QueueInfo info, bool bFirst, bool bQueue) {
                    const QString text = QueueRequest::queueInfoJson(info, bFirst, bQueue);
                    LOG_TRACE("QueueInfo: %s", text.toUtf8().constData());
                    if (m_bBridgeAttached) emit QueueInfo(text);
                });
        QPointer<GameCloud> cloud(m_pGameCloud);
        QPointer<GameWeb> self(this);
        if (g_cloudStartPauseMs > 0) {
            QElapsedTimer paused;
            paused.start();
            // The library's window of a start made now (not of a queue's
            // countdown) is made during the pause rather than after it: it
            // sends nothing, and the play request then follows the pause at
            // once instead of after the window's making (30-190 ms here).
            if (eGameType == E_GAMECLOUD_RECON || eGameType == E_GAMECLOUD_TAKE || !stGameCloudParam.isAuto)
                cloud->prepareWindow();
            const qint64 left = g_cloudStartPauseMs - paused.elapsed();
            if (self && cloud && left > 0) {
                QEventLoop loop;
                QTimer::singleShot(static_cast<int>(left), &loop, &QEventLoop::quit);
                // Closed during the pause: nothing is left to wait for.
                connect(cloud.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        if (!self || !cloud) return;  // closed (and deleted) during the pause
        // A player who plays as soon as the portal signed in comes before
        // the library's login, which refuses the start: the play request
        // would take a session at the back end for a game that cannot
        // start. The start waits for the login.
        waitForLibraryLogin(cloud);
        if (!self || !cloud) return;  // closed (and deleted) during the wait
        const std::string decode = Config::instance().getValue(true, "CLISetting", "decode_type", "auto");
        KQ_SetEncodecFormat(m_pSdk, decode == "H264" ? 0 : 1);
        if (eGameType == E_GAMECLOUD_RECON) {
            cloud->reconGame();
        } else if (eGameType == E_GAMECLOUD_TAKE) {
            cloud->takeGame();
        } else if (stGameCloudParam.isAuto) {
            cloud->startQueueDown();
        } else {
            cloud->startGame();
        }
        return;
    }
    if (type == 2) {
        if (m_pGameArcade) {
            // One arcade game at a time (a hidden one counts): the one under
            // way comes to the front, as the player expects.
            m_pGameArcade->bringForward();
            return;
        }
        m_pGameArcade = new GameArcade(stGameCloudParam, nullptr);
        m_pGameArcade->moveToScreenCenter(screen, 400, 200);
        m_pGameArcade->show();
        connect(m_pGameArcade.data(), SIGNAL(signGameClose(QString, int)), this, SLOT(slotsGameClose(QString, int)),
                Qt::QueuedConnection);
        m_pGameArcade->startGame();
        return;
    }
    if (type == 3) {
        if (m_pGameH5) {
            // One H5 game at a time: the one under way comes to the front,
            // as the player expects, rather than nothing happening.
            m_pGameH5->bringForward();
            return;
        }
        m_pGameH5 = new GameH5(stGameCloudParam, nullptr);
        m_pGameH5->moveToScreenCenter(screen, 400, 200);
        m_pGameH5->show();
        connect(m_pGameH5.data(), SIGNAL(signGameClose(QString, int)), this, SLOT(slotsGameClose(QString, int)),
                Qt::QueuedConnection);
        m_pGameH5->startGame();
        return;
    }
    LOG_ERROR("start game type is error. type = %d", type);
    emit signShowNewsTip(QString::fromUtf8("启动游戏类型错误[%1]").arg(type), false);
}

void GameWeb::slotsGameClose(QString sc_id, int type) {
    LOG_TRACE("game close %d", type);
    if (type == 2 || type == 3) {
        // A repeated report finds no view and deletes nothing.
        GameView* view =
            type == 2 ? static_cast<GameView*>(m_pGameArcade.data()) : static_cast<GameView*>(m_pGameH5.data());
        if (type == 2) m_pGameArcade = nullptr;
        if (type == 3) m_pGameH5 = nullptr;
        // Not under a page's dialog, whose loop runs inside the web
        // engine's call of that view: rejected first.
        QPointer<GameView> going(view);
        PageDialogs::WhenNoneOpen(this, [going] {
            if (going) going->deleteLater();
        });
        return;
    }
    if (type != 1) return;
    if (m_pGameCloud) {
        m_pGameCloud->deleteLater();
        m_pGameCloud = nullptr;
    }
    if (!sc_id.isEmpty()) sendGameOut("cloud", sc_id);
}

void GameWeb::slotsGameQuit(int type) {
    if (type == 1 && m_pGameCloud) m_pGameCloud->gameQuit();
    if (type == 2 && m_pGameArcade) m_pGameArcade->gameQuit();
    if (type == 3 && m_pGameH5) m_pGameH5->gameQuit();
}

bool GameWeb::gameQueueCancel() {
    if (!m_pGameCloud) return true;
    QPointer<GameCloud> cloud(m_pGameCloud);
    if (!cloud->queueCancel()) return false;
    // The cancel waited in a local event loop: the view may have gone.
    if (cloud) slotsGameQuit(1);
    return true;
}

void GameWeb::endCloudView() {
    if (!m_pGameCloud) return;
    QPointer<GameCloud> cloud(m_pGameCloud);
    m_pGameCloud = nullptr;
    cloud->gameQuit();
    if (!cloud) return;
    cloud->deleteLater();
    // The deletion runs now, whatever event loop is running: the view's
    // destructor ends the session at the library and the back end.
    QCoreApplication::sendPostedEvents(cloud.data(), QEvent::DeferredDelete);
}

void GameWeb::endFileView(int type) {
    QPointer<GameView> view =
        type == 2 ? static_cast<GameView*>(m_pGameArcade.data()) : static_cast<GameView*>(m_pGameH5.data());
    if (!view) return;
    slotsGameQuit(type);
    if (type == 2) m_pGameArcade = nullptr;
    if (type == 3) m_pGameH5 = nullptr;
    if (!view) return;
    view->deleteLater();
    // Deleted now, whatever event loop runs: the destructor drops a download
    // under way and posts the stop request before the client goes.
    QCoreApplication::sendPostedEvents(view.data(), QEvent::DeferredDelete);
}

void GameWeb::slotsLaunchRechargePage(QString expire) {
    const QString text = QString::fromUtf8(QJsonDocument(QJsonObject{{"expire", expire}}).toJson(QJsonDocument::Indented));
    LOG_TRACE("SendLaunchRechargePage: %s", text.toUtf8().constData());
    if (m_bBridgeAttached) emit SendLaunchRechargePage(text);
    emit signActiveShow();
}

void GameWeb::slotsLoadArchive() {
    if (m_bBridgeAttached) emit SendLoadArchive("{}");
}

bool GameWeb::closeClient(bool ask) {
    LOG_TRACE("closing start");
    // Every question first; the games are closed only when none was refused.
    // A stop signal while a question is open answers it (stopAsking) and
    // skips the ones after it.
    // The page's calls go on while a question is open (its loop runs them):
    // a game that started under it would take a session that the quit then
    // ends unasked. Launches are refused until the player stays.
    m_bQuitting = true;
    auto declined = [&](bool running, const char* question) {
        const bool no =
            ask && running && !m_bStopAsking && !AskToQuit(this, question, &m_pQuitQuestion) && !m_bStopAsking;
        if (no) m_bQuitting = false;
        return no;
    };
    if (declined(m_pGameCloud, "当前处于云游戏中，确定继续退出？")) return false;
    // An arcade window whose start failed holds no game: it closes unasked.
    const bool arcadeUnderWay = m_pGameArcade && m_pGameArcade->gameUnderWay();
    if (declined(arcadeUnderWay, "当前处于街机游戏中，确定继续退出？")) return false;
    // So does an H5 window whose start failed.
    const bool h5UnderWay = m_pGameH5 && m_pGameH5->gameUnderWay();
    if (declined(h5UnderWay, "当前处于H5游戏中，确定继续退出")) return false;
    // The view's close report reaches slotsGameClose (and the page) later.
    endCloudView();
    endFileView(2);
    endFileView(3);
    // The emulators this client started, each checked to be still the
    // program it was started as; never a process found by its name.
    EmulatorProcess::endAll();
    LOG_TRACE("close client end2");
    return true;
}

void GameWeb::stopAsking() {
    m_bStopAsking = true;
    if (m_pQuitQuestion) m_pQuitQuestion->done(QMessageBox::Yes);
}

// ---------------------------------------------------------------------------
// Launch methods of the bridge

QString GameWeb::launch(const char* method, const QString& parameter, int kind) {
    if (!bridgeAllowed(method)) return "0";
    LOG_TRACE("%s {%s}", method, PageExcerpt(parameter).c_str());
    if (m_bQuitting) {
        LOG_WARNING("%s refused: the client is quitting", method);
        emit signShowNewsTip(QString::fromUtf8("正在询问是否退出，游戏未启动"), false);
        return "0";
    }
    T_GameCloudParam record;
    {
        QMutexLocker lock(&m_mutex);
        record = LaunchWire::defaults(m_strAsUrl, m_stDeviceInfo, m_strUserToken, m_strDeviceId, kind);
    }
    QString failure;
    switch (LaunchWire::read(parameter, kind, record, failure)) {
        case LaunchWire::NotJson:
            LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
            return "0";
        case LaunchWire::NotObject:
            LOG_ERROR("json parse is error. ");
            return "0";
        case LaunchWire::MissingKey:
            LOG_ERROR("Parse message failed! Cannot get [%s]", failure.toUtf8().constData());
            return "0";
        case LaunchWire::Ok:
            break;
    }
    // Every launch is routed: one of a game type the routing does not know
    // gets its tip there.
    emit signPlayGame(record, static_cast<E_GAMECLOUD_TYPE>(kind));
    return kind == 0 ? LaunchWire::playAnswer(record) : QString("1");
}

QString GameWeb::PlayGame(QString strParameter) { return launch("PlayGame", strParameter, 0); }
QString GameWeb::ReconGame(QString strParameter) { return launch("ReconGame", strParameter, 1); }
QString GameWeb::TakeGame(QString strParameter) { return launch("TakeGame", strParameter, 2); }

QString GameWeb::QueueCancel(QString strParameter) {
    if (!bridgeAllowed("QueueCancel")) return "0";
    LOG_TRACE("QueueCancel {%s}", PageExcerpt(strParameter).c_str());
    return m_pGameCloud == nullptr || gameQueueCancel() ? "1" : "0";
}
