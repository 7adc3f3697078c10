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
// Lifetime: a member of its window. The task holds only the loop's shared
// state (flags, record, callbacks, the cancel switch of its request), never
// the window. While the loop runs it holds its pool thread; the pool grows
// by one meanwhile, so the requests a user waits for never queue behind it,
// and the task gives that thread back as it returns. stop (the window's
// destructor calls it first, the loop's own destructor again) returns at
// once: it cancels a cost request under way, drops the callbacks (waiting
// only for one that is being called, which never waits itself), and lets
// the task end on its own within a step or as soon as its cancelled request
// has returned; a window closed while its request waits for the back end
// is never held by it, and the callbacks are not called after stop returns.
#pragma once

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "other/gamecloudparam.h"
#include "other/httpcancel.h"

class GameCostLoop {
public:
    // After each step's sleep, with the step counter (loop thread).
    using AfterStep = std::function<void(int counter)>;
    // The tip a cost reply asks for, never empty (loop thread).
    using Remind = std::function<void(const QString& tip)>;

    GameCostLoop() : m_state(std::make_shared<State>()) {}
    ~GameCostLoop();
    GameCostLoop(const GameCostLoop&) = delete;
    GameCostLoop& operator=(const GameCostLoop&) = delete;

    // Starts the loop with a step of `stepMs`; `afterStep` may be empty.
    void start(int stepMs, AfterStep afterStep, Remind remind);
    // Stops the loop without waiting for it (see above); the game counts as
    // no longer running.
    void stop();

    // The launch record the cost requests are made for.
    void setRecord(const T_GameCloudParam& record);
    // Whether the game runs: the loop posts only then.
    void setRunning(bool running) { m_state->running = running; }
    bool running() const { return m_state->running.load(); }

    // The cost request for the loop's copy of the launch record (any thread;
    // the caller waits). True for status 200 with both values.
    bool requestGameCost(int& remind, int& remainTimes, int& status, QString& msg);

private:
    // What the loop's task and the window share.
    struct State {
        std::atomic<bool> stop{false};
        std::atomic<bool> running{false};
        int stepMs = 100;
        HttpCancel cancel;  // of the cost request under way
        QMutex recordMutex;
        T_GameCloudParam record;  // under recordMutex
        QMutex callMutex;
        AfterStep afterStep;  // under callMutex; dropped by stop
        Remind remind;        // under callMutex; dropped by stop
    };
    static void run(const std::shared_ptr<State>& state);
    static bool request(State& state, int& remind, int& remainTimes, int& status, QString& msg);

    std::shared_ptr<State> m_state;
    bool m_started = false;
};
