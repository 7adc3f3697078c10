#include "view/gamewidget/gamebase/gamecostloop.h"

#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include "view/gamewidget/gamebase/gamecost.h"

GameCostLoop::~GameCostLoop() { stop(); }

void GameCostLoop::start(int stepMs, AfterStep afterStep, Remind remind) {
    if (m_started) return;
    m_started = true;
    m_state->stepMs = stepMs;
    {
        QMutexLocker lock(&m_state->callMutex);
        m_state->afterStep = std::move(afterStep);
        m_state->remind = std::move(remind);
    }
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(pool->maxThreadCount() + 1);
    std::shared_ptr<State> state = m_state;
    QtConcurrent::run([state]() {
        run(state);
        // The thread the loop held goes back to the pool's count.
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setMaxThreadCount(pool->maxThreadCount() - 1);
    });
}

void GameCostLoop::stop() {
    m_state->stop = true;
    m_state->running = false;
    if (!m_started) return;
    m_started = false;
    // A request under way ends now; one not yet sent is never sent.
    m_state->cancel.cancel();
    // Waits only for a callback being called (a queued emit or a process
    // check); none is called after this.
    QMutexLocker lock(&m_state->callMutex);
    m_state->afterStep = nullptr;
    m_state->remind = nullptr;
}

void GameCostLoop::setRecord(const T_GameCloudParam& record) {
    QMutexLocker lock(&m_state->recordMutex);
    m_state->record = record;
}

bool GameCostLoop::requestGameCost(int& remind, int& remainTimes, int& status, QString& msg) {
    return request(*m_state, remind, remainTimes, status, msg);
}

bool GameCostLoop::request(State& state, int& remind, int& remainTimes, int& status, QString& msg) {
    T_GameCloudParam record;
    {
        QMutexLocker lock(&state.recordMutex);
        record = state.record;
    }
    return GameCost::requestGameCost(record, remind, remainTimes, status, msg, &state.cancel);
}

void GameCostLoop::run(const std::shared_ptr<State>& state) {
    int counter = GameCost::kFirstTick;
    while (!state->stop) {
        if (!GameCost::step(counter)) {
            QThread::msleep(static_cast<unsigned long>(state->stepMs));
            if (state->stop) return;
            QMutexLocker lock(&state->callMutex);
            if (state->afterStep) state->afterStep(counter);
            continue;
        }
        if (!state->running) continue;
        int remind = 0;
        int remainTimes = 0;
        int status = 0;
        QString msg;
        if (!request(*state, remind, remainTimes, status, msg)) continue;
        const QString tip = GameCost::reminderTip(remind, msg);
        if (tip.isEmpty()) continue;
        QMutexLocker lock(&state->callMutex);
        // A reply that came after stop is not reported to the window.
        if (state->remind && !state->stop) state->remind(tip);
    }
}
