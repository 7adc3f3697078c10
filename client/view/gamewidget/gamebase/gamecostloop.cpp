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
    m_stepMs = stepMs;
    m_afterStep = std::move(afterStep);
    m_remind = std::move(remind);
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(pool->maxThreadCount() + 1);
    m_future = QtConcurrent::run([this]() { run(); });
}

void GameCostLoop::stop() {
    m_stop = true;
    m_running = false;
    if (!m_started) return;
    m_started = false;
    m_future.waitForFinished();
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(pool->maxThreadCount() - 1);
}

void GameCostLoop::setRecord(const T_GameCloudParam& record) {
    QMutexLocker lock(&m_mutex);
    m_record = record;
}

bool GameCostLoop::requestGameCost(int& remind, int& remainTimes, int& status, QString& msg) {
    T_GameCloudParam record;
    {
        QMutexLocker lock(&m_mutex);
        record = m_record;
    }
    return GameCost::requestGameCost(record, remind, remainTimes, status, msg);
}

void GameCostLoop::run() {
    int counter = GameCost::kFirstTick;
    while (!m_stop) {
        if (!GameCost::step(counter)) {
            QThread::msleep(static_cast<unsigned long>(m_stepMs));
            if (m_stop) return;
            if (m_afterStep) m_afterStep(counter);
            continue;
        }
        if (!m_running) continue;
        int remind = 0;
        int remainTimes = 0;
        int status = 0;
        QString msg;
        if (!requestGameCost(remind, remainTimes, status, msg)) continue;
        const QString tip = GameCost::reminderTip(remind, msg);
        if (!tip.isEmpty()) m_remind(tip);
    }
}
