// The account strip over a running cloud game: the user's coins, gold and
// free minutes, and a recharge button. It polls "/users/account" 500 ms
// after construction and then every 60 s for as long as it exists, shown or
// hidden; after each successful poll it shows the figures and reports the
// user's membership value (signUsersUpdate), which gates member-only actions
// elsewhere (the tool bar and the cloud-game window keep it). A failed poll
// changes nothing and reports nothing; before the first successful one the
// labels read "--" and the membership value is 0.
//
// The cloud-game window creates one strip with its window, hidden, resizes
// it to 400 x 32, and shows it only while the tool bar is unfolded. The
// strip is a frameless, translucent window of its own.
//
// Threads: the widget lives on the GUI thread. Each poll's POST runs on Qt's
// global thread pool with the strip's copy of the launch record, so the game
// window never waits for the back end; the worker touches no object of the
// strip and its result comes back to the GUI thread through a future watcher
// owned by the strip, where a guarded pointer drops it once the strip is
// gone. One poll runs at a time: a tick while one is still out is skipped.
#pragma once

#include <QWidget>

#include "other/gamecloudparam.h"
#include "view/gamesetting/gametoptipwire.h"

class QLabel;
class QPushButton;
class QTimer;
template <typename T>
class QFutureWatcher;

class GameTopTip : public QWidget {
    Q_OBJECT
public:
    // Takes its own copy of the launch record and starts polling.
    GameTopTip(T_GameCloudParam param, QWidget* parent);
    ~GameTopTip() override;

    // One poll's request and reply (any thread; blocks for one POST; logs,
    // shows nothing): true with the account when the reply held it.
    static bool requestUsersAccount(T_GameCloudParam param, T_UsersAccount& account);
    // Runs a poll on the pool now (what the timer does); nothing while one
    // is out.
    void startUsersAccount();

    // The first poll's delay and the interval after it (500 ms and 60 s;
    // tests shorten them). Read when a strip is constructed.
    static void setPollTimes(int firstMs, int everyMs);

    int expire() const { return m_iExpire; }
    bool polling() const { return m_bPolling; }
    QTimer* pollTimer() const { return m_pUserInfoTimer; }
    QLabel* coinsLabel() const { return m_pLabCoins; }
    QLabel* goldLabel() const { return m_pLabGold; }
    QLabel* minutesLabel() const { return m_pLabTime; }
    QPushButton* rechargeButton() const { return m_pBtnChongzhi; }

signals:
    void signUsersUpdate(int expire);
    void signLaunchRechargePage(QString expire);

public slots:
    void slotsUserInfoTimer();
    void slotsGTTChongzhi();

private:
    void buildForm();
    void applyAccount(const T_UsersAccount& account);

    struct Poll {
        bool ok = false;
        T_UsersAccount account;
    };

    QLabel* m_pLabCoins = nullptr;  // labGTTZuanValue
    QLabel* m_pLabGold = nullptr;   // labGTTZuanValue2
    QLabel* m_pLabTime = nullptr;   // labGTTTimeValue
    QPushButton* m_pBtnChongzhi = nullptr;
    int m_iExpire = 0;
    QTimer* m_pUserInfoTimer = nullptr;
    QFutureWatcher<Poll>* m_pWatcher = nullptr;
    bool m_bPolling = false;
    T_GameCloudParam m_stParam;
};
