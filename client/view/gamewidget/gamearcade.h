// The window of one arcade game. It shows a small progress page while its
// launch runs: the play request, the ROM taken from the cache
// ("arcade/roms/<key>.zip", checked by its MD5) or downloaded and checked,
// and the emulator "arcade/arcade.exe" started in "arcade/" with "-window"
// and the game key. Once the emulator runs the window hides and lives on
// while it runs; it watches the emulator's process once a second and reports
// its close when the emulator has ended.
//
// Every way of closing (the close button, the portal's quit, the window
// system's close, the emulator's end) goes through slotsClose, which only
// emits signGameClose(sc_id, 2): the portal deletes the window. The window
// never deletes itself, so the portal never holds a deleted view.
//
// GUI thread only: construction, the launch (whose play request blocks the
// GUI thread), the download handlers and the destructor. The destructor drops
// a download under way (its partial file is removed) and posts the stop
// request once. The emulator is not stopped by the window: the portal ends it
// when the client quits (EmulatorProcess).
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <atomic>

#include "other/gamecloudparam.h"
#include "view/gamewidget/gamebase/gameview.h"

class QFile;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

class GameArcade : public GameView {
    Q_OBJECT
public:
    explicit GameArcade(T_GameCloudParam param, QWidget* parent = nullptr);
    ~GameArcade() override;

    // The launch; false when it failed, true when the emulator runs or the
    // ROM download is under way.
    bool startGame();
    // Closes the game as the close button does.
    void gameQuit();

    bool requestPlayGame(int& code, QString& text);
    bool prepareRom(int& code, QString& text, bool& needDownload);
    bool launchEmulator();
    bool requestStopGame(int& code, QString& msg);

    void windowStateChanged(Qt::WindowStates states) override;

    // For the portal and tests.
    const T_GameCloudParam& param() const { return m_stParam; }
    bool isRunning() const { return m_bRunning.load(); }
    bool downloading() const { return m_pReply != nullptr; }
    QLabel* processInfo() const { return m_pProcessInfo; }
    QProgressBar* progressBar() const { return m_pProgress; }
    QPushButton* closeButton() const { return m_pBtnClose; }
    // The pause between the completion report and hiding (1000 ms), and the
    // interval of the emulator check (1000 ms); tests shorten them.
    void setCompletionPause(int ms) { m_iCompletionPauseMs = ms; }
    static void setWatchIntervalMs(int ms);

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
    // Ends the download: the partial file closed and removed, the reply
    // aborted and released.
    void dropDownload(bool abort);
    void watchEmulator();

    QWidget* m_pTitle = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QPushButton* m_pBtnMin = nullptr;
    QPushButton* m_pBtnMax = nullptr;
    QPushButton* m_pBtnRestore = nullptr;
    QPushButton* m_pBtnClose = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QLabel* m_pProcessInfo = nullptr;
    QProgressBar* m_pProgress = nullptr;

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    T_GameCloudParam m_stParam;
    QNetworkAccessManager m_manager;
    QNetworkReply* m_pReply = nullptr;  // owned by m_manager until released
    QFile* m_pRomFile = nullptr;        // child of m_pReply
    QTimer* m_pWatch = nullptr;
    int m_iCompletionPauseMs = 1000;
};
