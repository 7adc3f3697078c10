// The portal view: the web view that fills the main window and shows the
// service's portal page, and the hub of the client.
//
//  - It offers the page, as the web-channel object "interactObj", the signals
//    and Q_INVOKABLE methods below (through its PortalBridge, which carries
//    them and none of the widget's properties) and serves
//    only the configured portal: a method call answers only while the page's
//    URL has the portal's scheme, host and port (a refused call is logged and
//    answered "0"), and the web channel is attached to the page only while it
//    shows the portal's origin, so no signal reaches another page.
//  - A window that the page opens (window.open arrives as a tab, with window
//    features as a dialog) never replaces the portal with another origin:
//    createWindow gives a hidden catcher view and openPopupUrl routes the
//    address it learns; a refusal is told by a window-modal box opened after
//    createWindow has returned, never by a nested event loop inside it.
//  - It reads the back end's base URLs from the common configuration file,
//    gathers the device record and serial, owns the session library's handle
//    and obtains the session token with which the handle is initialised.
//  - It runs the back-end workers on Qt's global thread pool: the session
//    token (passes of 50 steps), the client init (retries after 9 steps,
//    doubled each time, at most kClientInitAttempts attempts) and
//    one user-info task per signGetUserInfo (retried as the client init),
//    and the update check (one request at start, then one per [Other]
//    update). A step is 100 ms
//    (setWaitStepMs changes it for tests).
//
// Threads: construction, destruction, slots and page calls on the GUI thread;
// the workers on pool threads. Workers reach the GUI thread only through
// queued signals. The login token, session token, user id, device id and the
// record's device name are shared between them and read and written under
// m_mutex; the workers work on copies. Flags are atomics.
//
// Lifetime: created once by the main window, destroyed with it. The
// destructor sets the workers' stop flags, cancels their requests under way
// (HttpCancel), waits for every task it started, then un-initialises and
// destroys the session handle. So no worker and no library callback touches
// the view after its destructor has returned.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "other/gamecloudparam.h"
#include "other/httpcancel.h"
#include "other/updateinfo.h"
#include "view/gameframe/deviceinfo.h"
#include "view/gameframe/gametitle.h"

class QLabel;
class QWebChannel;
class GameCloud;
class GameArcade;
class GameH5;

class GameWebPage;
class PortalBridge;

Q_DECLARE_METATYPE(T_GameCloudParam)
Q_DECLARE_METATYPE(E_GAMECLOUD_TYPE)

// The host callback given to KQ_SdkInit (runs on the library's threads).
void SdkInitCallBack(int type, void* data, void* user);

class GameWeb : public QWebEngineView {
    Q_OBJECT

public:
    explicit GameWeb(QWidget* parent = nullptr);
    ~GameWeb() override;

    // Asked by the main window when the client quits; false when the user
    // declined. Without `ask` (a stop signal, not a person) every game ends
    // with its stop requests and nothing is asked.
    bool closeClient(bool ask = true);
    // The quit under way goes on without asking (a stop signal came while
    // its question was open): the open quit question is answered yes and no
    // further one is asked.
    void stopAsking();

    // The length of one wait step of the workers (100 ms unless set).
    static void setWaitStepMs(int ms);
    // The client init's and the user info's attempts before each gives up,
    // and the waits between them in steps: the first, doubled after each
    // failure up to the last.
    static constexpr int kClientInitAttempts = 8;
    static constexpr int kClientInitFirstWaitSteps = 9;
    static constexpr int kClientInitMaxWaitSteps = 600;
    static int waitStepMs();
    // The folder under which "data", "conf" and "setup" are made (the
    // application's folder unless set; tests use their own).
    static void setProgramFolder(const QString& folder);
    static QString programFolder();

    // For the main window and tests.
    QString portalUrl() const { return m_strNetUrl; }
    QString bsUrl() const { return m_strBsUrl; }
    QString asUrl() const { return m_strAsUrl; }
    QString updateUrl() const { return m_strUpdateUrl; }
    void* sdkHandle() const { return m_pSdk; }
    T_DeviceInfo deviceInfo() const;
    QString userName() const;
    QString deviceId() const;
    bool needCloudToken() const { return m_bNeedCloudToken.load(); }
    bool hasCloudToken() const;
    // True while the web channel is attached to the page.
    bool bridgeAttached() const;
    // Whether the page shows the error page of a portal that did not load.
    bool showsLoadError() const { return m_bLoadError; }
    // The notice over the page when the portal's address led to a page of
    // another origin (which cannot sign in: it has no bridge); hidden
    // otherwise.
    QLabel* portalNotice() const { return m_pPortalNotice; }
    // The library's login failures so far, and the back-off before the next
    // token request after one (in wait steps).
    int loginFailures() const { return m_nLoginFailures.load(); }
    int retryBackoffSteps() const { return m_nBackoffSteps.load(); }
    // Whether a cloud start waits for the library's login.
    bool cloudAwaitsLogin() const { return m_bCloudAwaitsLogin; }
    // The open cloud view (null when none).
    GameCloud* gameCloud() const;
    // The open arcade and H5 views (null when none).
    GameArcade* gameArcade() const;
    GameH5* gameH5() const;
    // How the quit questions are asked: the text in, the message box's
    // result out (0x10000 is No). Unset: a modal AppMessageBox.
    using QuestionHook = std::function<int(const QString&)>;
    static void setQuestionHook(QuestionHook hook);
    // The pause between creating a cloud view and starting it (1000 ms
    // unless set).
    static void setCloudStartPauseMs(int ms);
    // The longest a cloud start waits, after that pause, for the session
    // library's login (20000 ms unless set).
    static void setCloudLoginWaitMs(int ms);

signals:
    void SendH5Msg(QString str);
    void GameOut(QString str);
    void QueueInfo(QString str);
    void SendLaunchRechargePage(QString str);
    void SendLoadArchive(QString str);
    void signShowNewsTip(QString content, bool bClose);
    void signGetUserInfo();
    void signSetGlobalShortCut(uint key);
    void signAdvertisingInfo(QStringList info);
    void signActiveShow();
    void signAdminDeviceLogout();
    void signNotifyUpdate(T_UPDATE stUpdate, QString filePath);
    void signInitGameCloud(QString token);
    void signPlayGame(T_GameCloudParam stGameCloudParam, E_GAMECLOUD_TYPE eGameType);
    void signQueueFinish(QString playQueueId);
    // The per-user settings file now belongs to another user (any thread;
    // receivers on the GUI thread get it queued).
    void signUserChanged();

private slots:
    void OnlinkHovered(QString url);
    void slotsLoadFinished(bool ok);
    void slotsUrlChanged(QUrl url);
    void slotsRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus, int exitCode);
    void slotsGetUserInfo();
    void slotsBtnClicked(E_FeaturesType id);
    void slotsInitGameCloud(QString token);
    void slotsPlayGame(T_GameCloudParam stGameCloudParam, E_GAMECLOUD_TYPE eGameType);
    void slotsGameClose(QString sc_id, int type);
    void slotsGameQuit(int type);
    bool gameQueueCancel();
    void slotsLaunchRechargePage(QString expire);
    void slotsLoadArchive();

public:
    Q_INVOKABLE QString SetConfigToTool(QString strParameter);
    Q_INVOKABLE QString GetConfigFormTool(QString strParameter);
    Q_INVOKABLE QString GetMultiConfigFormTool(QString strParameter);
    Q_INVOKABLE QString ApplyForConnect(QString strParameter);
    Q_INVOKABLE QString CloseConnect(QString strParameter);
    Q_INVOKABLE QString SetUserToken(QString strParameter);
    Q_INVOKABLE QString SetCertificate(QString strParameter);
    Q_INVOKABLE QString GetCertificate(QString strParameter);
    Q_INVOKABLE QString AgreeApplyConnect(QString strParameter);
    Q_INVOKABLE QString RefuseApplyConnect(QString strParameter);
    Q_INVOKABLE QString PasswdVerify(QString strParameter);
    Q_INVOKABLE QString PasswdVerifyCancel(QString strParameter);
    Q_INVOKABLE QString UserLogout(QString strParameter);
    Q_INVOKABLE QString H5MsgToMs(QString strParameter);
    Q_INVOKABLE QString GetProcessInfo();
    Q_INVOKABLE QString CreateRoom(QString strParameter);
    Q_INVOKABLE QString ResetRoom(QString strParameter);
    Q_INVOKABLE QString JoinGameRoom(QString strParameter);
    Q_INVOKABLE QString QuitGameRoom(QString strParameter);
    Q_INVOKABLE QString OutGameRoom(QString strParameter);
    Q_INVOKABLE QString CloseGameRoom(QString strParameter);
    Q_INVOKABLE QString GetControlInfo(QString strParameter);
    Q_INVOKABLE QString SetControlInfo(QString strParameter);
    Q_INVOKABLE QString SqliteExec(QString strParameter);
    Q_INVOKABLE QString SqliteExec2(QString strParameter);
    Q_INVOKABLE QString GetMsStatus();
    Q_INVOKABLE QString ClearCache();
    Q_INVOKABLE QString GetRoomGameStatus(QString strParameter);
    Q_INVOKABLE QString SetAvatar(QString strParameter);
    Q_INVOKABLE QString IsWin7();
    Q_INVOKABLE QString PlayGame(QString strParameter);
    Q_INVOKABLE QString ReconGame(QString strParameter);
    Q_INVOKABLE QString TakeGame(QString strParameter);
    Q_INVOKABLE QString ToBrowser(QString strParameter);
    Q_INVOKABLE QString ToDialog(QString strParameter);
    Q_INVOKABLE QString SetShortCut(QString strParameter);
    Q_INVOKABLE QString GetMaxResolution(QString strParameter);
    Q_INVOKABLE QString GetVersion(QString strParameter);
    Q_INVOKABLE QString ActivateKeyboard(QString strParameter);
    Q_INVOKABLE QString QueueCancel(QString strParameter);
    Q_INVOKABLE QString QueueFinish(QString strParameter);
    Q_INVOKABLE QString ExistsWindow(QString strParameter);
    Q_INVOKABLE QString ActivateWindow(QString strParameter);

    // Message builders (GUI thread): each emits SendH5Msg or GameOut.
    void sendH5ErrorMsg(QString code, QString text);
    void sendH5Tips(QString text);
    void sendNetStatus(QString text);
    void sendGameOut(QString con_type, QString sc_id);
    // The launch methods' common steps (kind 0 play, 1 reconnect, 2 take over).
    QString launch(const char* method, const QString& parameter, int kind);
    // Closes and deletes the cloud view now (its session ends).
    void endCloudView();
    // Closes and deletes the arcade (2) or H5 (3) view now (its stop
    // request is posted).
    void endFileView(int type);

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;
    // Keeps the portal notice across the top of the view.
    void resizeEvent(QResizeEvent* event) override;

private:
    friend void SdkInitCallBack(int type, void* data, void* user);

    void initFolder();
    void initData();
    void initWeb();
    void initConnect();
    void initDeviceInfo();
    void startThreads();
    void initAutoStart();
    // One setting as the configuration bridge answers it (device facts from
    // the device record, "pixel" translated, "password" unprotected).
    QString readBridgeSetting(const QString& key, int section);
    // Refuses a key outside the known ones: tip with the family's code, log.
    bool bridgeKeyAllowed(int family, const QString& key);

    // Workers (pool threads).
    void initGameCloudThread();
    // `askedWith` gets the login token the request was made with.
    bool getCloudToken(int& code, QString& msg, QString& token, std::string& askedWith);
    bool clientInitThread();
    bool getUserInfo();
    // The update check: one request at start, then one per [Other] update
    // interval; a strictly higher code than the installed one is passed on
    // with signNotifyUpdate and the installer's path in the setup folder.
    void checkUpdateThread();
    bool getUpdateInfo(T_UPDATE& stUpdate);
    // What a worker reads of the shared values, copied under m_mutex.
    struct WorkerCopy {
        QString asUrl;
        QString bsUrl;
        std::string userToken;
        T_DeviceInfo device;
    };
    WorkerCopy workerCopy() const;
    // Posts a worker's form (cancellable by the destructor) and deciphers an
    // octet-stream reply into *body; *received keeps the reply as it came.
    // False, logged, when the post failed; *refused (when given) then says
    // whether the reply was refused for its size.
    bool postWorkerForm(const std::string& url, const std::map<std::string, std::string>& form,
                        const T_DeviceInfo& device, std::string* body, std::string* received, bool* refused = nullptr);
    // After a client-init or user-info attempt (`worker` names it in the
    // log) that may succeed later: counts it and sets the next wait (doubled
    // each time); false, logged, once the attempts are used up.
    bool workerRetry(const char* worker, int& failures, int& waitSteps);
    // Waits `steps` steps of waitStepMs() in one sleep that the destructor's
    // stop ends at once; true when the flag is set.
    bool waitSteps(int steps, const std::atomic<bool>& stop);
    // Wakes the workers' waits after a stop flag was set.
    void wakeWorkers();

    // Bridge helpers (GUI thread).
    bool bridgeAllowed(const char* method) const;
    QString logOnly(const char* method, const QString& parameter, const char* format = nullptr);
    void updateBridge(const QUrl& url);
    // Where a window that the page opened goes: the portal's own address in
    // a browser window replaces the portal; an http or https address of
    // another origin goes to the desktop browser; anything else is refused
    // with a message.
    void openPopupUrl(const QUrl& url, QWebEnginePage::WebWindowType type);
    // The library's login outcome (library threads; atomics only, and a
    // queued call that ends a start's wait for the login).
    // `ticket` is the init the login belongs to: one of an earlier session
    // counts for nothing.
    void onLibraryLogin(std::uintptr_t ticket, int code);
    // A session token that waited for an earlier login to end logs in (GUI
    // thread).
    void initAfterEarlierLogin();
    // Waits in a local event loop until the library has logged in, at most
    // the login wait, or until `cloud` or this view goes.
    void waitForLibraryLogin(const QPointer<GameCloud>& cloud);

    QString m_strNetUrl;
    QUrl m_netUrl;
    QString m_strBsUrl;
    QString m_strAsUrl;
    QString m_strUpdateUrl;
    QString m_strDataPath;
    QString m_strConfPath;
    QString m_strSetupPath;
    T_DeviceInfo m_stDeviceInfo;
    QPointer<GameCloud> m_pGameCloud;  // deleted with deleteLater only
    QPointer<GameArcade> m_pGameArcade;  // deleted with deleteLater only
    QPointer<GameH5> m_pGameH5;          // deleted with deleteLater only
    QPointer<QDialog> m_pQuitQuestion;   // the quit question while it is open
    bool m_bStopAsking = false;          // set by stopAsking, never cleared
    // A quit question is open, or the quit goes on: no game starts (the
    // page's launches are refused).
    bool m_bQuitting = false;
    void* m_pSdk = nullptr;
    QString m_strUserToken;
    QString m_strCloudToken;
    // A session token whose library login waits until the open cloud game's
    // view has gone (GUI thread only); empty when none waits.
    QString m_strDeferredInitToken;
    QString m_strUserName;
    QString m_strDeviceId;
    std::atomic<bool> m_bStopCloudToken{false};
    std::atomic<bool> m_bNeedCloudToken{true};
    std::atomic<bool> m_bStopUserInfo{false};
    std::atomic<bool> m_bStopClientInit{false};
    std::atomic<bool> m_bStopUpdate{false};
    std::mutex m_waitMutex;            // with m_waitCv: the workers' waits
    std::condition_variable m_waitCv;  // notified when a stop flag is set

    mutable QMutex m_mutex;          // the shared texts above
    QList<QFuture<void>> m_tasks;    // every task started, for the destructor
    HttpCancel m_cancel;             // ends the workers' requests at destruction
    GameWebPage* m_pPage = nullptr;
    QWebChannel* m_pChannel = nullptr;
    PortalBridge* m_pBridge = nullptr;  // what the channel publishes; a child of the view
    bool m_bBridgeAttached = false;
    int m_iLoadsUnderWay = 0;   // loadStarted not yet followed by loadFinished
    bool m_bLoadError = false;  // the error page is shown
    QUrl m_lastLoadedUrl;       // the last web page that loaded in the view
    QLabel* m_pPortalNotice = nullptr;  // child of the view, over the page
    void showPortalNotice(const QUrl& landed);
    // Library login failures: the next token request waits until
    // m_nRetryAtMs (steady clock), after a back-off that doubles from 10 to
    // 600 steps.
    std::atomic<int> m_nLoginFailures{0};
    // The library logged in with the latest session token: set by its
    // callback, cleared as a new login starts and when one fails.
    std::atomic<bool> m_bLibraryLoggedIn{false};
    // The ticket of the init with the latest session token, whose login
    // counts (0: none, the latest session waits to be given); the ticket of
    // the last init whose login has not reported yet (0: none).
    std::atomic<std::uintptr_t> m_nLoginTicket{0};
    std::atomic<std::uintptr_t> m_nUnreportedTicket{0};
    // A cloud start waits for the library's login (GUI thread only): a
    // session token that comes meanwhile logs in at once, its game not yet
    // started.
    bool m_bCloudAwaitsLogin = false;
    // That wait's event loop while it runs (GUI thread only).
    QPointer<QEventLoop> m_pLoginWait;
    std::atomic<int> m_nBackoffSteps{10};
    std::atomic<long long> m_nRetryAtMs{0};
};
