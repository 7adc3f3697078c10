/*
 * Exercises the thread pool through small tasks that report to a shared Record: when they start,
 * in what order they run and when they are deleted. A Gate keeps tasks blocked inside Run, which
 * freezes the queues so that their lengths and the numbers handed out can be checked without
 * races. Tests usually queue tasks, wait until the deletion count reaches the number added, then
 * look at the record and stop the pool. A started pool owns and deletes its tasks; one that is not
 * started or already stopped leaves them with the caller.
 */
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ThreadWakeups.h"
#include "Wait.h"

namespace {

using testsupport::WaitUntil;

// A latch that tasks wait on until the test opens it.
class Gate {
public:
    // The gate stays open for good, so a task that arrives later passes straight through, and one
    // gate can hold any number of tasks. It has to outlive the tasks that wait on it.
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_cv.wait(guard, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Written by the workers and read by the test thread, hence the lock around ran and the atomic
// counters. It must outlive its tasks, because their destructors still count into it.
struct Record {
    std::mutex lock;
    std::vector<int> ran;  // task ids in the order they ran
    std::atomic<int> started{0};
    std::atomic<int> deleted{0};
    std::atomic<int> badNumbers{0};

    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<int> Ran() {
        std::lock_guard<std::mutex> guard(lock);
        return ran;
    }
};

class TestTask : public CTask {
public:
    TestTask(Record* record, int id, Gate* gate = nullptr) : CTask(0), m_record(record), m_id(id), m_gate(gate) {}
    // Deletion follows Run, so once a test has seen the full deletion count, the entries in ran
    // are complete too.
    ~TestTask() override { m_record->deleted++; }

    int Run() override {
        // Counted before the gate, which lets a test see that a worker has taken the task and is
        // now held in it.
        m_record->started++;
        if (m_gate != nullptr) {
            m_gate->Wait();
        }
        if (m_expectedNo >= 0 && GetTaskNo() != m_expectedNo) {
            m_record->badNumbers++;
        }
        std::lock_guard<std::mutex> guard(m_record->lock);
        m_record->ran.push_back(m_id);
        return 0;
    }

    // A negative value turns the number check off. It has to be set before the task is added,
    // since a worker may run the task at once.
    int m_expectedNo = -1;

private:
    Record* m_record;
    int m_id;
    Gate* m_gate;
};

// Throws either a std::exception type or a plain int, so that a worker which catches only standard
// exceptions would be found out.
class ThrowingTask : public CTask {
public:
    ThrowingTask(Record* record, bool standard) : CTask(0), m_record(record), m_standard(standard) {}
    ~ThrowingTask() override { m_record->deleted++; }
    int Run() override {
        if (m_standard) {
            throw std::runtime_error("task failed");
        }
        throw 42;
    }

private:
    Record* m_record;
    bool m_standard;
};

class InspectablePool : public CThreadPool {
public:
    using CThreadPool::CThreadPool;
    // Gives access to a single worker, to read its queue length or to load it past the pool's own
    // choice. The index is not checked.
    CThread* Worker(int i) { return &m_pThreads[i]; }
};

TEST(ThreadPool, StartNeedsAPositiveCount) {
    for (int count : {0, -1}) {
        CThreadPool pool(count);
        EXPECT_EQ(pool.ThreadPoolStart(), 0);
        Record record;
        // The task lives on the stack and is added twice, so a pool that took ownership would
        // delete memory it must not. The calls still hand out the numbers 1 and 2, but the task's
        // own number stays 0.
        TestTask task(&record, 1);  // stays ours: the pool is not started
        EXPECT_EQ(pool.AddTask(&task), 1);
        EXPECT_EQ(pool.AddTask(&task), 2);
        EXPECT_EQ(task.GetTaskNo(), 0);
        EXPECT_EQ(pool.ThreadPoolStop(), 0);
        EXPECT_EQ(record.started, 0);
    }
}

TEST(ThreadPool, OneWorkerRunsTasksInOrder) {
    CThreadPool pool(1);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    EXPECT_EQ(pool.ThreadPoolStart(), 1);  // a second start changes nothing
    Record record;
    for (int i = 0; i < 50; i++) {
        pool.AddTask(new TestTask(&record, i));
    }
    // Waits for deletions and not for starts, because the last task could otherwise still be about
    // to enter its id.
    ASSERT_TRUE(WaitUntil([&] { return record.deleted == 50; }));
    std::vector<int> expected;
    for (int i = 0; i < 50; i++) {
        expected.push_back(i);
    }
    EXPECT_EQ(record.Ran(), expected);
    EXPECT_EQ(pool.ThreadPoolStop(), 0);
}

TEST(ThreadPool, TaskNumbersWrapAfter65534AndSkip65535) {
    CThreadPool pool(1);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    Record record;
    Gate gate;
    // Hold the worker so that every task is queued before any runs.
    EXPECT_EQ(pool.AddTask(new TestTask(&record, 0, &gate)), 1);
    ASSERT_TRUE(WaitUntil([&] { return record.started == 1; }));

    std::vector<int> numbers;
    for (int i = 1; i <= 65535; i++) {
        TestTask* task = new TestTask(&record, i);
        // The held task took number 1, so task i expects i + 1: task 65533 gets 65534, task 65534
        // gets 0 and task 65535 gets 1. In numbers each sits one index lower, as the list begins
        // with task 1.
        task->m_expectedNo = i + 1 == 65535 ? 0 : (i + 1) % 65535;
        numbers.push_back(pool.AddTask(task));
    }
    EXPECT_EQ(numbers[0], 2);
    EXPECT_EQ(numbers[65532], 65534);
    EXPECT_EQ(numbers[65533], 0);
    EXPECT_EQ(numbers[65534], 1);
    for (int n : numbers) {
        ASSERT_NE(n, 65535);
    }
    gate.Open();
    // The 65535 queued tasks plus the one that held the worker.
    ASSERT_TRUE(WaitUntil([&] { return record.deleted == 65536; }));
    EXPECT_EQ(record.badNumbers, 0) << "the number written into the task is the one returned";
    pool.ThreadPoolStop();
}

TEST(ThreadPool, ChoosesTheLeastLoadedWorkerLowestIndexFirst) {
    InspectablePool pool(3);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    Record record;
    Gate gate;
    // Each worker busy with a long task and nothing queued.
    for (int i = 0; i < 3; i++) {
        // Goes to the worker directly, so that each of the three is sure to get one long task
        // whatever the pool would choose.
        pool.Worker(i)->AddThreadTask(new TestTask(&record, 100 + i, &gate));
    }
    ASSERT_TRUE(WaitUntil([&] { return record.started == 3; }));

    // Busy workers with empty lists count as empty: the first one is chosen.
    pool.AddTask(new TestTask(&record, 1, &gate));
    // The count covers queued tasks only; the one that is running is not included.
    EXPECT_EQ(pool.Worker(0)->GetTaskCount(), 1);

    // Holding 2, 0 and 1: the first empty one.
    pool.Worker(0)->AddThreadTask(new TestTask(&record, 2, &gate));
    pool.Worker(2)->AddThreadTask(new TestTask(&record, 3, &gate));
    pool.AddTask(new TestTask(&record, 4, &gate));
    EXPECT_EQ(pool.Worker(0)->GetTaskCount(), 2);
    EXPECT_EQ(pool.Worker(1)->GetTaskCount(), 1);
    EXPECT_EQ(pool.Worker(2)->GetTaskCount(), 1);

    // Holding 2, 1 and 1: the lowest index among the fewest.
    pool.AddTask(new TestTask(&record, 5, &gate));
    EXPECT_EQ(pool.Worker(1)->GetTaskCount(), 2);
    EXPECT_EQ(pool.Worker(2)->GetTaskCount(), 1);
    // Holding 2, 2 and 1.
    pool.AddTask(new TestTask(&record, 6, &gate));
    EXPECT_EQ(pool.Worker(2)->GetTaskCount(), 2);

    gate.Open();
    // Three long tasks and six queued ones.
    ASSERT_TRUE(WaitUntil([&] { return record.deleted == 9; }));
    pool.ThreadPoolStop();
}

TEST(ThreadPool, StopFinishesTheRunningTaskAndDeletesQueuedOnes) {
    InspectablePool pool(1);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    Record record;
    Gate gate;
    pool.AddTask(new TestTask(&record, 1, &gate));
    ASSERT_TRUE(WaitUntil([&] { return record.started == 1; }));
    pool.AddTask(new TestTask(&record, 2));
    pool.AddTask(new TestTask(&record, 3));

    CThread* worker = pool.Worker(0);
    std::atomic<bool> stopped{false};
    // The stop blocks until the running task ends, and that task waits for the gate, so it needs a
    // thread of its own.
    std::thread stopper([&] {
        pool.ThreadPoolStop();
        stopped = true;
    });
    // The gate may open only after the worker has been told to stop. Opened earlier, it would let
    // the worker go on to tasks 2 and 3.
    ASSERT_TRUE(WaitUntil([&] { return !worker->IsRunning(); }));
    EXPECT_FALSE(stopped) << "stop waits for the running task";
    gate.Open();
    stopper.join();

    EXPECT_EQ(record.Ran(), std::vector<int>{1});
    // One task was run and two were deleted without running.
    EXPECT_EQ(record.deleted, 3);

    // After the stop a task gets the next number and stays the caller's.
    TestTask late(&record, 4);
    EXPECT_EQ(pool.AddTask(&late), 4);
    EXPECT_EQ(late.GetTaskNo(), 0);
    EXPECT_EQ(record.deleted, 3);
}

TEST(ThreadPool, ThrowingTaskIsCountedFinished) {
    CThreadPool pool(1);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    Record record;
    pool.AddTask(new ThrowingTask(&record, true));
    pool.AddTask(new ThrowingTask(&record, false));
    // Runs only if the worker survived both exceptions, the standard one and the int.
    pool.AddTask(new TestTask(&record, 7));
    ASSERT_TRUE(WaitUntil([&] { return record.deleted == 3; }));
    EXPECT_EQ(record.Ran(), std::vector<int>{7});
    EXPECT_EQ(pool.ThreadPoolStop(), 0);  // returns: the worker loop is still alive
}

class ChainTask : public CTask {
public:
    ChainTask(CThreadPool* pool, Record* record) : CTask(0), m_pool(pool), m_record(record) {}
    int Run() override {
        // Adds from within a worker's own thread, so this would hang if the worker held the lock
        // that adding needs while it runs a task.
        m_pool->AddTask(new TestTask(m_record, 2));
        return 0;
    }

private:
    CThreadPool* m_pool;
    Record* m_record;
};

TEST(ThreadPool, TaskMayQueueFurtherTasks) {
    CThreadPool pool(1);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    Record record;
    pool.AddTask(new ChainTask(&pool, &record));
    // ChainTask does not count its own deletion, so the one expected comes from the task it
    // queued.
    ASSERT_TRUE(WaitUntil([&] { return record.deleted == 1; }));
    EXPECT_EQ(record.Ran(), std::vector<int>{2});
    pool.ThreadPoolStop();
}

TEST(ThreadPool, ConcurrentAddTaskRunsEveryTaskOnceWithDistinctNumbers) {
    CThreadPool pool(3);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    Record record;
    const int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> numbers(kThreads);
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; t++) {
        adders.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                // Ids do not overlap: thread 2 uses 1000 to 1499. Each thread appends to its own
                // inner list, and the outer vector already has its full size, so no lock is
                // needed.
                numbers[t].push_back(pool.AddTask(new TestTask(&record, t * kEach + i)));
            }
        });
    }
    for (std::thread& t : adders) {
        t.join();
    }
    ASSERT_TRUE(WaitUntil([&] { return record.deleted == kThreads * kEach; }));
    // Numbers begin at 1, so index 0 stays unused and 2000 tasks need 2001 places. The total is
    // far below the point where numbers wrap.
    std::vector<bool> seen(kThreads * kEach + 1, false);
    for (const auto& list : numbers) {
        for (int n : list) {
            ASSERT_GE(n, 1);
            ASSERT_LE(n, kThreads * kEach);
            EXPECT_FALSE(seen[n]) << n;
            seen[n] = true;
        }
    }
    std::vector<int> ran = record.Ran();
    EXPECT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
    pool.ThreadPoolStop();
}

TEST(ThreadPool, DestroyingAStartedPoolStopsItsWorkers) {
    // Record and gate stand outside the block because the pool's destructor still runs or deletes
    // tasks that use them.
    Record record;
    Gate gate;
    {
        CThreadPool pool(2);
        ASSERT_EQ(pool.ThreadPoolStart(), 1);
        pool.AddTask(new TestTask(&record, 1, &gate));
        ASSERT_TRUE(WaitUntil([&] { return record.started == 1; }));
        pool.AddTask(new TestTask(&record, 2, &gate));
        // Opened before the pool goes out of scope, as its destructor would otherwise wait for
        // task 1 without end. Whether task 2 still runs depends on timing, so only the deletions
        // are checked.
        gate.Open();
    }
    // Every task was run or deleted; nothing runs on after the pool is gone.
    EXPECT_EQ(record.deleted, 2);
}

TEST(ThreadPool, MoreWorkersThanPocoDefaultPoolThreads) {
    // More workers than Poco's default pool holds (16): each has a thread of
    // its own.
    CThreadPool pool(20);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    Record record;
    for (int i = 0; i < 200; i++) {
        pool.AddTask(new TestTask(&record, i));
    }
    ASSERT_TRUE(WaitUntil([&] { return record.deleted == 200; }));
    EXPECT_EQ(record.Ran().size(), 200u);
    EXPECT_EQ(pool.ThreadPoolStop(), 0);
}

// A worker with nothing to do sleeps until a task comes: over an idle spell
// its thread does not wake up.
class ThreadIdTask : public CTask {
public:
    explicit ThreadIdTask(std::atomic<pid_t>* tid) : CTask(0), m_tid(tid) {}
    int Run() override {
        // The id is handed out from inside Run, as only the worker itself can tell its own thread
        // id. The test takes 0 to mean that it has not been reported yet.
        m_tid->store(testsupport::CurrentThreadId());
        return 0;
    }

private:
    std::atomic<pid_t>* m_tid;
};

TEST(ThreadPool, IdleWorkerSleeps) {
    CThreadPool pool(1);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    std::atomic<pid_t> tid{0};
    pool.AddTask(new ThreadIdTask(&tid));
    ASSERT_TRUE(WaitUntil([&] { return tid.load() != 0; }));
    const long before = testsupport::VoluntarySwitches(tid.load());
    ASSERT_GE(before, 0);
    // An idle spell to look at (not a synchronisation): a poller would wake
    // dozens of times in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Blocking counts as a voluntary switch, so a sleeping thread adds none. The small allowance
    // covers a worker that was still finishing the task when the first count was taken.
    EXPECT_LE(testsupport::VoluntarySwitches(tid.load()) - before, 2);
    pool.ThreadPoolStop();
}

TEST(ThreadPool, UnstartedWorkerDeletesItsTasksWithoutWaiting) {
    Record record;
    {
        CThread worker;
        worker.AddThreadTask(new TestTask(&record, 1));
        worker.AddThreadTask(new TestTask(&record, 2));
        EXPECT_EQ(worker.GetTaskCount(), 2);
        EXPECT_EQ(worker.StopThread(), 0);  // returns at once: never started
    }
    // Checked after the block, so it holds whether the tasks are deleted by StopThread or by the
    // worker's destructor.
    EXPECT_EQ(record.deleted, 2);
    EXPECT_EQ(record.started, 0);
}

}  // namespace
