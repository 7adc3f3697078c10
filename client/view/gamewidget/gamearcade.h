// The window of one arcade game. It shows a small progress page while its
// launch runs: the play request, the ROM taken from the cache
// ("arcade/roms/<key>.zip", checked by its MD5) or downloaded and checked,
// and the emulator "arcade/arcade.exe" started in "arcade/" with "-window"
// and the game key. Once the emulator runs the window hides and lives on
// while it runs.
//
// The cost loop (GameCostLoop) runs for the window's whole life as one task
// on Qt's global thread pool: once the emulator runs it posts
// "/userGame/cost" every 300 steps (30 s) and emits signShowNewsTip with the
// reply's msg when the reply asks for a reminder. The loop reads the launch
// record through its own copy, taken when the emulator starts; its signal
// reaches the window queued. Once the emulator runs, the window watches its
// process handle and closes (slotsClose) as soon as it ends; a timer of the
// window also checks the process every 10 steps (1 s), also while a cost
// request waits for the back end, and emits signClose once it has ended (at
// every check until the window is deleted).
//
// Every way of closing (the close button, the portal's quit, the window
// system's close, the emulator's end) goes through slotsClose, which only
// emits signGameClose(sc_id, 2): the portal deletes the window. The window
// never deletes itself, so the portal never holds a deleted view.
//
// GUI thread only: construction, the launch, the download handlers and the
// destructor. The launch's play request runs on a worker and startGame
// returns at once (the portal's bridge call with it); the launch goes on when
// the reply reaches the GUI thread. The window may be closed (and deleted)
// meanwhile: the request then stops the session its reply opened. The
// destructor stops the cost loop without waiting for it (a cost request under
// way is cancelled and its reply never reaches the window), drops a download
// under way (its partial file is removed), ends the emulator it started (by
// its recorded id), so a game closed while its emulator runs leaves nothing
// running, and posts the stop request once, on Qt's global thread pool without
// waiting for it (the application waits for the pool as it exits). The portal
// ends whatever emulator still runs when the client quits (EmulatorProcess).
#pragma once

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>

#include "other/gamecloudparam.h"
#include "view/gamewidget/gamebase/fileplaysession.h"
#include "view/gamewidget/gamebase/gamecostloop.h"
#include "view/gamewidget/gamebase/gamedownload.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gamebase/gameform.h"
#include "view/gamewidget/gamebase/gameview.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QStackedWidget;

class GameArcade : public GameView {
    Q_OBJECT
public:
    explicit GameArcade(T_GameCloudParam param, QWidget* parent = nullptr);
    ~GameArcade() override;

    // The launch: posts the play request and returns at once (true); the
    // launch goes on when the reply comes (the ROM, the emulator), and every
    // outcome, a failure too, is reported on the window's progress page.
    bool startGame();
    // Closes the game as the close button does.
    void gameQuit();
    // Brings the game to the front, as the player expects of a second
    // "Arcade game": the emulator's window once the emulator runs and shows
    // one, else this window while it is shown; nothing while neither shows.
    void bringForward();

    bool prepareRom(int& code, QString& text, bool& needDownload);
    bool launchEmulator();
    bool requestStopGame(int& code, QString& msg);
    // The cost request for the loop's copy of the launch record (any
    // thread; the caller waits). True for status 200 with both values.
    bool requestGameCost(int& remind, int& remain_times, int& status, QString& msg);

    void windowStateChanged(Qt::WindowStates states) override;

    // For the portal and tests.
    const T_GameCloudParam& param() const { return m_stParam; }
    bool isRunning() const { return m_costLoop.running(); }
    // Whether a game is under way: its launch goes on or its emulator runs;
    // false once the launch has failed (the window then only shows why).
    bool gameUnderWay() const { return !m_bStartFailed; }
    bool downloading() const { return m_download.active(); }
    QLabel* processInfo() const { return m_pProcessInfo; }
    QProgressBar* progressBar() const { return m_pProgress; }
    QPushButton* closeButton() const { return m_title.close; }
    // The pause between the completion report and hiding (1000 ms), and the
    // cost loop's step (GameCost::kStepMs) of the windows built from now on;
    // tests shorten them.
    void setCompletionPause(int ms) { m_iCompletionPauseMs = ms; }
    static void setCostStepMs(int ms);

signals:
    void signClose();
    void signStartGameProcess(int code, QString msg, int persent, bool bComplete);
    void signShowNewsTip(QString content, bool bClose, bool bWait);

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
    void init();
    void initUI();
    void initConnect();
    // The launch after the play reply (GUI thread, from the event loop).
    void playReplied(const FilePlaySession::Reply& reply);
    // Closes the window (slotsClose) as soon as the emulator `pid` ends.
    void watchEmulatorEnd(int64_t pid);

    GameTitleBar m_title;
    QStackedWidget* m_pStack = nullptr;
    QLabel* m_pProcessInfo = nullptr;
    QProgressBar* m_pProgress = nullptr;

    T_GameCloudParam m_stParam;
    GameDownload m_download;  // the ROM into the cache
    // The ROM's download lock, held from the cache check until the download
    // ends, so that another client starting the same game neither restarts
    // nor removes the ROM meanwhile.
    std::unique_ptr<GameFiles::StagingLock> m_pRomLock;
    int m_iCompletionPauseMs = 1000;
    bool m_bStartFailed = false;  // a failure report was sent
    // The emulator's id (0 until it runs).
    std::atomic<int64_t> m_iProcessId{0};
    // Checks once a second (ten cost-loop steps) whether the emulator has
    // ended; runs once it has started.
    QTimer m_emulatorWatch;
    // The emulator's process handle (-1 when none) and its notifier, which
    // tells of the emulator's end at once: a press of "Arcade game" right
    // after the end starts a new game instead of finding this window.
    int m_iEmulatorHandle = -1;
    QSocketNotifier* m_pEmulatorEnd = nullptr;
    // Its own copy of the launch record, taken when the emulator starts.
    GameCostLoop m_costLoop;
    // The play request under way and the stop request.
    FilePlaySession m_session;
};
