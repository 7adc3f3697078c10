// A small fixed-size pool of worker threads that run queued tasks.
//
// Exported from winkqsdk. Each worker (CThread) runs on a thread of its own,
// which sleeps on a condition variable while its list is empty and is joined
// when the worker stops (no shared, fixed-size thread pool: a process may hold
// as many pools as its machine allows). A task given to the pool belongs to the worker it
// was queued on: the worker deletes it after running it, or unrun when the
// worker stops. Calling order: construct, ThreadPoolStart, any number of
// AddTask calls from any threads, ThreadPoolStop, destroy.
#pragma once

#include <Poco/Runnable.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// The abstract task. Deleting through a CTask pointer destroys the whole task.
class CTask {
public:
    explicit CTask(int64_t argument = 0);
    virtual ~CTask();

    // The task's work, run once by a worker with no lock held (so it may queue
    // further tasks). A task handles its own failures; one that throws anyway
    // is logged and counted as finished by its worker.
    virtual int Run() = 0;

    int64_t GetArgument() const { return m_nArgument; }
    // The number the pool gave the task when it queued it.
    int GetTaskNo() const { return m_nTaskNo; }
    void SetTaskNo(int number) { m_nTaskNo = number; }

private:
    int64_t m_nArgument;
    int m_nTaskNo = 0;
};

// One worker: runs the tasks of its list one after another, first in first out.
class CThread : public Poco::Runnable {
public:
    CThread();
    // Clears the running flag and, when the worker was started, joins its
    // thread. Tasks still queued are deleted.
    ~CThread() override;

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    void SetThreadID(int id) { m_nThreadID = id; }
    // The lock that guards the task list; owned by the pool.
    void SetThreadLock(std::mutex* lock) { m_pLock = lock; }

    // Appends the task to the list under the lock and wakes the worker; the
    // worker owns it.
    void AddThreadTask(CTask* task);
    // Tasks still queued (the one being run is no longer in the list).
    int GetTaskCount();
    // Clears the running flag and wakes the worker, then joins its thread (at
    // once when the worker was never started). Returns 0.
    int StopThread();

    // Starts the loop on a thread of its own. False (with a log line) when no
    // thread could be had.
    bool Start();

    bool IsRunning() const { return m_bRunning.load(); }

protected:
    void run() override;

private:
    CTask* TakeFront();
    void DeleteQueued();
    void ClearRunning();
    void WaitFinished();
    std::mutex& Lock() { return m_pLock != nullptr ? *m_pLock : m_ownLock; }
    friend class CThreadPool;

    std::atomic<bool> m_bRunning{true};
    std::atomic<bool> m_bFinished{false};
    int m_nThreadID = 0;
    std::deque<CTask*> m_listTask;
    std::mutex* m_pLock = nullptr;
    std::mutex m_ownLock;  // used until a lock is given
    std::condition_variable m_wake;  // a task queued or the running flag cleared
    std::atomic<bool> m_bStarted{false};
    std::thread m_thread;
};

class CThreadPool {
public:
    // Stores the count; starts nothing.
    explicit CThreadPool(int threadCount);
    // Does not stop the workers: the owner calls ThreadPoolStop first.
    ~CThreadPool();

    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // 1 when the workers run; 0 when the count is 0 or negative (or no thread
    // could be had), nothing started.
    int ThreadPoolStart();
    // Gives the task the next number (1 .. 65534, then 0 again; 65535 is never
    // given) and returns it. When the pool is started the task is queued on
    // the least loaded worker (lowest index on a tie) and belongs to the pool;
    // otherwise it is not queued and stays the caller's.
    int AddTask(CTask* task);
    // Stops every worker in order: a running task is finished first, queued
    // tasks are deleted unrun. Then destroys the workers. Returns 0.
    int ThreadPoolStop();

protected:
    bool m_bStarted = false;
    int m_nThreadCount;
    std::unique_ptr<CThread[]> m_pThreads;
    std::unique_ptr<std::mutex[]> m_pThreadLocks;
    std::mutex m_counterLock;  // also guards the started flag and the workers
    int m_nLastTaskNo = 0;
};
