// The window of one H5 (web) game. It shows a small progress page while its
// launch runs: the play request, the package taken from the cache
// ("h5/tmp/<key>.zip", checked by its MD5) or downloaded and checked, and
// unpacked into "h5/<key>" when that folder is missing or the package is new.
// The package is unpacked into a folder beside the game's ("h5/.unpack-<key>")
// and moved into place only when the whole unpack succeeded and left the
// start page, so a failed unpack never leaves a half game. The window holds
// the folder's lock file ("h5/.unpack-<key>.lock") from the start's cache
// check through the download and the unpack (a second client starting the
// same game meanwhile fails and leaves it the package), and first removes
// the staging folders, of any game, that no running client holds (a client
// that crashed mid-way left them). When the start
// page has been handed to the web view (GameH5Child) the window becomes the
// 1280 x 760 game window, or 1280 x 900 with the web engine's developer tools
// below the game when [Other] debug_port is set.
//
// Every way of closing (the close button, the portal's quit, the window
// system's close) goes through slotsClose, which only emits
// signGameClose(sc_id, 3): the portal deletes the window.
//
// The cost loop (GameCostLoop) runs for the window's whole life as one task
// on Qt's global thread pool: once the start page has been handed to the web
// view it posts "/userGame/cost" every 300 steps (30 s) and emits
// signShowNewsTip with the reply's msg when the reply asks for a reminder;
// the window shows it as its news tip. The loop reads the launch record
// through its own copy, taken when the game starts.
//
// GUI thread only: construction, the launch, the download handlers, the page's
// shared-data call and the destructor. The launch's play request runs on a
// worker (FilePlaySession) and startGame returns at once (the portal's bridge
// call with it); the launch goes on when the reply reaches the GUI thread. The
// window may be closed (and deleted) meanwhile: the reply then reaches
// nobody, and the request stops the session it opened. The unpack blocks the
// GUI thread. The destructor
// stops the cost loop without waiting for it (a cost request under way is
// cancelled and its reply never reaches the window), drops a download under
// way (its partial file is removed), posts the stop request once, on Qt's
// global thread pool without waiting for it (the application waits for the
// pool as it exits), and deletes the web view.
#pragma once

#include <QNetworkReply>

#include <memory>

#include "other/gamecloudparam.h"
#include "view/gamewidget/gamebase/fileplaysession.h"
#include "view/gamewidget/gamebase/gamecostloop.h"
#include "view/gamewidget/gamebase/gamedownload.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gamebase/gameform.h"
#include "view/gamewidget/gamebase/gameview.h"

class GameH5Child;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWebEngineView;

class GameH5 : public GameView {
    Q_OBJECT
public:
    explicit GameH5(T_GameCloudParam param, QWidget* parent = nullptr);
    ~GameH5() override;

    // The launch: posts the play request and returns at once (true); the
    // launch goes on when the reply comes (the package, the unpack, the
    // page), every outcome, a failure too, is reported on the window's
    // progress page, and signPlayReplied tells what the launch came to then.
    bool startGame();
    void gameQuit();
    // The player asks for the game again while this window is open: the
    // window comes to the front with the keyboard, out of the task bar when
    // minimised (keeping its maximised size).
    void bringForward();

    bool prepareGame(int& code, QString& text, bool& needDownload);
    bool unpackGame(bool force);
    bool requestStopGame(int& code, QString& msg);
    bool requestShareData(int& code, QString& msg, QString& data);
    // The cost request for the loop's copy of the launch record (any
    // thread; the caller waits). True for status 200 with both values.
    bool requestGameCost(int& remind, int& remain_times, int& status, QString& msg);

    void windowStateChanged(Qt::WindowStates states) override;

    // For the portal and tests.
    const T_GameCloudParam& param() const { return m_stParam; }
    bool isRunning() const { return m_costLoop.running(); }
    // Whether a game is under way: its launch goes on or its page is shown;
    // false once the launch has failed (the window then only shows why).
    bool gameUnderWay() const { return !m_bStartFailed; }
    bool downloading() const { return m_download.active(); }
    GameH5Child* child() const { return m_pChild; }
    QWebEngineView* inspector() const { return m_pInspector; }
    QLabel* processInfo() const { return m_pProcessInfo; }
    QProgressBar* progressBar() const { return m_pProgress; }
    QPushButton* closeButton() const { return m_title.close; }
    QPushButton* maxButton() const { return m_title.max; }
    QPushButton* minButton() const { return m_title.min; }
    QPushButton* restoreButton() const { return m_title.restore; }
    QWidget* gameArea() const { return m_pGameView; }
    void setCompletionPause(int ms) { m_iCompletionPauseMs = ms; }
    // The cost loop's step (GameCost::kStepMs) of the windows built from now
    // on; tests shorten it.
    static void setCostStepMs(int ms);

signals:
    void signStartGameProcess(int code, QString msg, int persent, bool bComplete);
    void signShowNewsTip(QString content, bool bClose);
    // The play reply has come and the launch has gone as far as it goes at
    // once: `started` when the start page has been handed to the web view,
    // false when the launch failed or went on to the package download.
    void signPlayReplied(bool started);

public slots:
    void slotsMaximized();
    void slotsRestored();
    void slotsClose();
    void slotsStartGameProcess(int code, QString msg, int persent, bool bComplete);
    void slotDownLoadRead();
    void slotDownLoadFinish();
    void slotDownLoadError(QNetworkReply::NetworkError code);
    void slotsUpdateDataReadProgress(qlonglong bytesReceived, qlonglong bytesTotal);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    // The launch after the play reply (GUI thread, from the event loop).
    void playReplied(const FilePlaySession::Reply& reply);
    // The launch from the play request's result on: true when the start
    // page has been handed to the web view.
    bool launch(bool played, int code);
    void showGame();
    // Unpacks the package into the staging folder and moves the game's
    // folder into place; false (nothing of the new game left) on failure,
    // with `busy` set when another client is unpacking the same game. First
    // removes the staging folders that no running client holds.
    bool unpackInPlace(bool& busy);

    GameTitleBar m_title;
    QWidget* m_pGameView = nullptr;
    QWidget* m_pInspectorArea = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QLabel* m_pProcessInfo = nullptr;
    QProgressBar* m_pProgress = nullptr;

    T_GameCloudParam m_stParam;
    GameH5Child* m_pChild = nullptr;
    QWebEngineView* m_pInspector = nullptr;
    GameDownload m_download;  // the package into the cache
    // The game's staging lock, held from the cache check through the download
    // and the unpack, so that another client starting the same game neither
    // restarts, removes nor unpacks the package meanwhile.
    std::unique_ptr<GameFiles::StagingLock> m_pGameLock;
    int m_iCompletionPauseMs = 1000;
    bool m_bStartFailed = false;  // a failure report was sent
    // Its own copy of the launch record, taken when the game starts.
    GameCostLoop m_costLoop;
    // The play request under way and the stop request.
    FilePlaySession m_session;
};
