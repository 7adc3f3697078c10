// The cost loop of the arcade and H5 windows: one task on Qt's global thread
// pool for the window's whole life that sleeps one step at a time and, on the
// checks GameCost::step schedules, posts "/userGame/cost" for its copy of the
// launch record while the game runs, handing the tip a reply asks for
// (GameCost::reminderTip) to the window's callback. A window that watches a
// process of its own gets a callback after every step's sleep too.
//
// Threads: start, stop and setRecord on the window's (GUI) thread; the
// callbacks run on the loop's pool thread, so they only emit queued signals
// or read atomics. The record copy is kept under a mutex; the running flag is
// atomic and may be read anywhere.
//
// Lifetime: a member of its window. While the loop runs it holds its pool
// thread; the pool grows by one meanwhile, so the requests a user waits for
// never queue behind it. stop (the window's destructor calls it first, the
// loop's own destructor again) ends the loop, waits for it (at most one cost
// request long) and gives the pool thread back; the callbacks are not called
// after it returns.
#pragma once

#include <QFuture>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

#include "other/gamecloudparam.h"

class GameCostLoop {
public:
    // After each step's sleep, with the step counter (loop thread).
    using AfterStep = std::function<void(int counter)>;
    // The tip a cost reply asks for, never empty (loop thread).
    using Remind = std::function<void(const QString& tip)>;

    GameCostLoop() = default;
    ~GameCostLoop();
    GameCostLoop(const GameCostLoop&) = delete;
    GameCostLoop& operator=(const GameCostLoop&) = delete;

    // Starts the loop with a step of `stepMs`; `afterStep` may be empty.
    void start(int stepMs, AfterStep afterStep, Remind remind);
    // Stops the loop and waits for it; the game counts as no longer running.
    void stop();

    // The launch record the cost requests are made for.
    void setRecord(const T_GameCloudParam& record);
    // Whether the game runs: the loop posts only then.
    void setRunning(bool running) { m_running = running; }
    bool running() const { return m_running.load(); }

    // The cost request for the loop's copy of the launch record (any thread;
    // the caller waits). True for status 200 with both values.
    bool requestGameCost(int& remind, int& remainTimes, int& status, QString& msg);

private:
    void run();

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    bool m_started = false;
    int m_stepMs = 100;
    AfterStep m_afterStep;
    Remind m_remind;
    QFuture<void> m_future;
    QMutex m_mutex;
    T_GameCloudParam m_record;  // under m_mutex
};
