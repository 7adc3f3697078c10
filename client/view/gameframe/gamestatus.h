// The status bar along the bottom of the main window: the network state (a
// picture and a text), one line of advertisement texts that rotate at the
// interval the back end chose, and the client's version. Every 5 s a ping run
// (win::RunPing, the ping program of the platform layer) decides the network
// state; three left and three right presses on the version area within 3 s
// raise signShowTestWidget.
//
// Threads: everything runs on the GUI thread except the ping runs, each on a
// thread of the bar that is joined before the next run starts and by the
// destructor, which first cancels a run in progress (the run wakes on the
// cancel itself). A run hands
// its verdict back by a queued call to the bar, which the bar's destruction
// drops with its other posted events. The rotation is driven by a timer on
// the GUI thread. The time source of the gesture can be replaced by tests.
#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ping.h"

class QLabel;
class QTimer;

class GameStatus : public QWidget {
    Q_OBJECT
public:
    explicit GameStatus(QWidget* parent = nullptr);
    ~GameStatus() override;

    // The ping host setting ([Network] ping_host of the common file, read by
    // the caller); hosts the ping layer refuses leave the check off.
    void setPingHost(const QString& host);
    QString pingHost() const { return m_strPingHost; }

    // Milliseconds of a monotonic clock, for the gesture's 3 s period.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    QLabel* networkPicture() const { return m_labNetwork; }
    QLabel* networkText() const { return m_labNetworkValue; }
    QLabel* infoText() const { return m_labInfo; }
    QLabel* versionText() const { return m_labVerValue; }
    int rotationInterval() const { return m_iInterval; }
    QStringList advertisements() const { return m_advTexts; }
    // Whether a network check is running (its verdict, if posted, is in the
    // GUI thread's queue once this is false).
    bool pingRunning() const { return m_pingRunning.load(); }

    // The area of the hidden gesture, in the bar's coordinates.
    QRect gestureArea() const;

    // Makes the bar opaque: it fills its whole area with this colour (the
    // colour its container shows there) before its parts draw, so that a
    // repaint of the bar repaints nothing behind it. An invalid colour makes
    // it see-through again (the default).
    void setGround(const QColor& colour);

signals:
    void signShowTestWidget();
    void signUpdateNetworkStatus(bool reachable);

public slots:
    void slotsAdertisingInfo(QStringList info);
    void slotsCheckNetworkStatus();
    void slotsUpdateNetworkStatus(bool reachable);
    // Shows the next advertisement (run by the rotation timer).
    void slotsRotate();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void initForm();
    void joinPing();
    void pingLoop();
    void applyGround();

    QLabel* m_labNetwork = nullptr;
    QLabel* m_labNetworkValue = nullptr;
    QLabel* m_labInfo = nullptr;
    QLabel* m_labVer = nullptr;
    QLabel* m_labVerValue = nullptr;

    quint16 m_iRClickNum = 0;
    quint16 m_iLClickNum = 0;
    QColor m_ground;           // invalid: see-through
    qint64 m_clickStart = -1;  // the start of the gesture's period; -1 when none
    std::function<qint64()> m_clock;

    int m_iInterval = 0;  // seconds; 0: no rotation
    QStringList m_advTexts;
    int m_advIndex = 0;
    QTimer* m_pRotationTimer = nullptr;

    QString m_strPingHost;
    QTimer* m_pNetworkTimer = nullptr;
    // The verdict shown: 1 reachable, 0 not, -1 none yet. Set on the GUI
    // thread; read by the ping's thread to post only a verdict that changes it.
    std::atomic<int> m_shownState{-1};
    // One thread runs every network check, started by the first and joined
    // by the destructor: a check every 5 s makes no thread of its own.
    std::thread m_pingThread;
    std::mutex m_pingLock;
    std::condition_variable m_pingWake;
    std::string m_pingAsked;  // under m_pingLock: the host of the check asked for; empty: none
    bool m_pingQuit = false;  // under m_pingLock: the thread ends
    std::atomic<bool> m_pingRunning{false};
    win::PingCancel m_pingCancel;  // cancelled by the destructor: ends a run in progress
    bool m_bStop = false;
};
