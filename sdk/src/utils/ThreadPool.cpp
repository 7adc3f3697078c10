#include "ThreadPool.h"

#include <exception>
#include <system_error>

#include "tracery.h"

CTask::CTask(int64_t argument) : m_nArgument(argument) {}

CTask::~CTask() = default;

CThread::CThread() = default;

CThread::~CThread() {
    ClearRunning();
    WaitFinished();
    // A worker that never ran still owns what was queued on it.
    DeleteQueued();
}

void CThread::AddThreadTask(CTask* task) {
    if (task == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(Lock());
        m_listTask.push_back(task);
    }
    m_wake.notify_one();
}

void CThread::ClearRunning() {
    {
        // Under the list's lock, so that a worker about to sleep sees it.
        std::lock_guard<std::mutex> guard(Lock());
        m_bRunning.store(false);
    }
    m_wake.notify_one();
}

int CThread::GetTaskCount() {
    std::lock_guard<std::mutex> guard(Lock());
    return static_cast<int>(m_listTask.size());
}

int CThread::StopThread() {
    ClearRunning();
    WaitFinished();
    return 0;
}

bool CThread::Start() {
    m_bStarted.store(true);
    try {
        m_thread = std::thread([this] { run(); });
        return true;
    } catch (const std::system_error& e) {
        LOG_ERROR("thread pool: worker %d cannot start: %s", m_nThreadID, e.what());
    }
    m_bStarted.store(false);
    return false;
}

void CThread::WaitFinished() {
    if (m_thread.joinable()) m_thread.join();
}

CTask* CThread::TakeFront() {
    std::unique_lock<std::mutex> guard(Lock());
    m_wake.wait(guard, [this] { return !m_bRunning.load() || !m_listTask.empty(); });
    if (!m_bRunning.load()) {
        return nullptr;
    }
    CTask* task = m_listTask.front();
    m_listTask.pop_front();
    return task;
}

void CThread::DeleteQueued() {
    std::deque<CTask*> left;
    {
        std::lock_guard<std::mutex> guard(Lock());
        left.swap(m_listTask);
    }
    for (CTask* task : left) {
        try {
            delete task;
        } catch (...) {
            LOG_ERROR("thread pool: worker %d: a queued task threw while deleted", m_nThreadID);
        }
    }
}

void CThread::run() {
    for (;;) {
        if (!m_bRunning.load()) {
            DeleteQueued();
            break;
        }
        // Sleeps until a task is queued or the worker is stopped.
        CTask* task = TakeFront();
        if (task == nullptr) {
            continue;
        }
        try {
            task->Run();
        } catch (const std::exception& e) {
            LOG_ERROR("thread pool: worker %d: task %d threw: %s", m_nThreadID, task->GetTaskNo(), e.what());
        } catch (...) {
            LOG_ERROR("thread pool: worker %d: task %d threw", m_nThreadID, task->GetTaskNo());
        }
        try {
            delete task;
        } catch (...) {
            LOG_ERROR("thread pool: worker %d: a task threw while deleted", m_nThreadID);
        }
    }
    m_bFinished.store(true);
}

CThreadPool::CThreadPool(int threadCount) : m_nThreadCount(threadCount) {}

CThreadPool::~CThreadPool() {
    // Normally ThreadPoolStop has emptied this already; otherwise the workers
    // are stopped here, before the locks they use go away.
    m_pThreads.reset();
}

int CThreadPool::ThreadPoolStart() {
    if (m_nThreadCount <= 0) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_counterLock);
        if (m_bStarted) {
            return 1;  // already running: nothing more is started
        }
    }
    // The locks outlive the workers that use them.
    std::unique_ptr<std::mutex[]> locks(new std::mutex[m_nThreadCount]);
    std::unique_ptr<CThread[]> threads(new CThread[m_nThreadCount]);
    for (int i = 0; i < m_nThreadCount; i++) {
        threads[i].SetThreadID(i);
        threads[i].SetThreadLock(&locks[i]);
        if (!threads[i].Start()) {
            // Whatever started is stopped again when the array goes away
            // (before the locks it uses).
            threads.reset();
            return 0;
        }
    }
    std::lock_guard<std::mutex> guard(m_counterLock);
    m_pThreads = std::move(threads);
    m_pThreadLocks = std::move(locks);
    m_bStarted = true;
    return 1;
}

int CThreadPool::AddTask(CTask* task) {
    std::lock_guard<std::mutex> guard(m_counterLock);
    m_nLastTaskNo++;
    if (m_nLastTaskNo == 0xFFFF) {
        m_nLastTaskNo = 0;
    }
    const int number = m_nLastTaskNo;
    if (!m_bStarted || task == nullptr) {
        return number;
    }
    task->SetTaskNo(number);

    int chosen = 0;
    int fewest = -1;
    for (int i = 0; i < m_nThreadCount; i++) {
        int count = m_pThreads[i].GetTaskCount();
        if (count == 0) {
            chosen = i;
            break;
        }
        if (fewest < 0 || count < fewest) {
            fewest = count;
            chosen = i;
        }
    }
    m_pThreads[chosen].AddThreadTask(task);
    return number;
}

int CThreadPool::ThreadPoolStop() {
    std::unique_ptr<CThread[]> threads;
    std::unique_ptr<std::mutex[]> locks;
    {
        // Take the workers out under the lock, so that a concurrent AddTask
        // either queues before this point or sees the pool stopped. The waiting
        // happens outside: a running task may itself call AddTask.
        std::lock_guard<std::mutex> guard(m_counterLock);
        m_bStarted = false;
        threads = std::move(m_pThreads);
        locks = std::move(m_pThreadLocks);
    }
    if (threads) {
        for (int i = 0; i < m_nThreadCount; i++) {
            threads[i].ClearRunning();
            threads[i].WaitFinished();
        }
    }
    threads.reset();
    locks.reset();
    return 0;
}
