/*
 * Exercises the main queue, the worker threads behind globalAsync, and dispatch groups. Work done
 * on other threads reports back by queuing a task on the main queue, which the test thread serves
 * with drain or runUntil; counters changed only in such tasks can therefore be plain variables.
 * The queue is shared by the process, so the fixture empties it before and after each test.
 */
#include "zuvo/platform/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zuvo/testing/signal.hpp"

namespace zuvo::dispatch {
namespace {

using namespace std::chrono_literals;

class MainQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { queue.drain(); }
    void TearDown() override {
        // Removed before draining, because the callback may refer to locals of a test that has
        // already returned.
        queue.setWakeUp(nullptr);
        queue.drain();
    }

    MainQueue& queue = MainQueue::shared();
};

TEST_F(MainQueueTest, RunsTasksInOrderIncludingThoseQueuedWhileDraining) {
    std::vector<int> ran;
    queue.async([&] {
        ran.push_back(1);
        // Queued while the first task runs, when 2 and 3 are already waiting, so it goes behind
        // them. The same drain still runs it, hence the count of 4.
        queue.async([&] { ran.push_back(4); });
    });
    queue.async([&] { ran.push_back(2); });
    queue.async([&] { ran.push_back(3); });

    EXPECT_EQ(queue.drain(), 4u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(queue.runOne());
}

TEST_F(MainQueueTest, TasksFromManyThreadsRunOnceEachOnTheServingThread) {
    constexpr int threads = 8, perThread = 200;
    // Not atomic: the producers only queue the increments, and the serving thread performs them.
    int ran = 0;
    bool allOnServingThread = true;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                queue.async([&] {
                    ++ran;
                    allOnServingThread = allOnServingThread && queue.isServingThread();
                });
            }
        });
    }
    EXPECT_TRUE(queue.runUntil([&] { return ran == threads * perThread; }));
    for (auto& producer : producers) producer.join();
    // runUntil stops as soon as 8 * 200 = 1600 tasks have run. Draining once the producers are
    // done would bring out any task delivered twice, and the count would then exceed 1600.
    queue.drain();
    EXPECT_EQ(ran, threads * perThread);
    EXPECT_TRUE(allOnServingThread);
}

TEST_F(MainQueueTest, RunUntilGivesUpWhenNothingArrivesWithinTheBound) {
    EXPECT_FALSE(queue.runUntil([] { return false; }, 1ms));
    // A bound of zero still lets the condition be checked once.
    EXPECT_TRUE(queue.runUntil([] { return true; }, 0ms));
}

TEST_F(MainQueueTest, RunUntilSeesAConditionChangedByAnotherThreadThatWakesIt) {
    std::atomic<bool> done{false};
    std::thread other([&] {
        done = true;
        // No task is queued here, so it is this call that makes the waiting thread look at the
        // condition again.
        queue.wake();
    });
    EXPECT_TRUE(queue.runUntil([&] { return done.load(); }));
    other.join();
}

TEST_F(MainQueueTest, WakeUpIsCalledOnTheQueuingThreadForEachTask) {
    // The way a foreign event loop drives the queue: each wake-up schedules a drain there.
    std::mutex mutex;
    std::vector<std::thread::id> callers;
    queue.setWakeUp([&] {
        std::lock_guard lock(mutex);
        callers.push_back(std::this_thread::get_id());
    });
    std::thread::id producer;
    std::thread other([&] {
        producer = std::this_thread::get_id();
        queue.async([] {});
        queue.async([] {});
    });
    other.join();
    // Can be read without the lock, since the join has ended the only other thread that wrote to
    // it.
    EXPECT_EQ(callers, (std::vector<std::thread::id>{producer, producer}));
    EXPECT_EQ(queue.drain(), 2u);

    queue.setWakeUp(nullptr);
    queue.async([] {});
    // Still two: the task queued after the callback was removed called nobody. TearDown drains
    // that task.
    EXPECT_EQ(callers.size(), 2u);
}

TEST(GlobalQueue, RunsTasksOnWorkerThreadsThatDoNotWaitForEachOther) {
    // Every task waits until all of them are running at once: this only ends if each gets a
    // worker of its own.
    constexpr int tasks = 12;
    auto& queue = MainQueue::shared();
    testing::Rendezvous allRunning(tasks);
    const auto mainThread = std::this_thread::get_id();
    int finished = 0, metAll = 0, offMain = 0;
    for (int i = 0; i < tasks; ++i) {
        globalAsync(QualityOfService::userInitiated, [&] {
            const bool met = allRunning.arriveAndWait();
            const bool off = std::this_thread::get_id() != mainThread;
            // `met` and `off` are copied because they live on the worker's stack, which is gone by
            // the time this task runs. The counters are captured by reference and outlive it, as
            // the test waits for all twelve tasks.
            queue.async([&, met, off] {
                ++finished;
                metAll += met;
                offMain += off;
            });
        });
    }
    EXPECT_TRUE(queue.runUntil([&] { return finished == tasks; }));
    EXPECT_EQ(metAll, tasks);
    EXPECT_EQ(offMain, tasks);
}

TEST(GlobalQueue, ReleasesATasksCapturesOnceItHasRun) {
    auto& queue = MainQueue::shared();
    bool ran = false, released = false;
    // The deleter reports through the queue, so `released` is written on the serving thread
    // whichever thread drops the last reference.
    auto token = std::shared_ptr<int>(new int(0), [&](int* p) {
        delete p;
        queue.async([&] { released = true; });
    });
    globalAsync(QualityOfService::utility,
                [token = std::move(token), &queue, &ran] { queue.async([&ran] { ran = true; }); });
    EXPECT_TRUE(queue.runUntil([&] { return ran && released; }));
}

class DispatchGroupTest : public MainQueueTest {};

TEST_F(DispatchGroupTest, NotifyOnAnEmptyGroupIsQueuedAtOnce) {
    DispatchGroup group;
    int ran = 0;
    group.notify(queue, [&] { ++ran; });
    EXPECT_EQ(ran, 0);  // queued, not run inside notify
    queue.drain();
    EXPECT_EQ(ran, 1);
}

TEST_F(DispatchGroupTest, LeavesFromManyThreadsRunTheNotificationExactlyOnce) {
    constexpr int workers = 16, perWorker = 50;
    DispatchGroup group;
    // Enters 16 * 50 = 800 times up front. Each worker pass enters once and leaves twice, a net of
    // minus one, so the workers together take off exactly these 800.
    for (int i = 0; i < workers * perWorker; ++i) group.enter();
    group.enter();  // held by this thread until the workers are started
    int notified = 0;
    group.notify(queue, [&] { ++notified; });

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // The group is captured by value, and the copy acts on the same count. `mutable` lets the
        // thread call enter and leave on its copy.
        threads.emplace_back([group]() mutable {
            for (int i = 0; i < perWorker; ++i) {
                // Concurrent work that enters and leaves on its own thread.
                group.enter();
                group.leave();
                group.leave();
            }
        });
    }
    group.leave();
    EXPECT_TRUE(queue.runUntil([&] { return notified > 0; }));
    for (auto& thread : threads) thread.join();
    // A second notification would be queued by now, and this drain would run it and raise the
    // count to 2.
    queue.drain();
    EXPECT_EQ(notified, 1);
}

TEST_F(DispatchGroupTest, EachNotificationServesOneDropToZero) {
    DispatchGroup group;
    int first = 0, second = 0, third = 0;
    group.enter();
    group.notify(queue, [&] { ++first; });
    group.notify(queue, [&] { ++second; });
    group.leave();
    queue.drain();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    group.enter();
    // The count drops to zero a second time, but the earlier notifications have been used up and
    // do not run again.
    group.leave();
    queue.drain();
    EXPECT_EQ(first, 1);  // forgotten after it was queued

    group.enter();
    group.notify(queue, [&] { ++third; });
    EXPECT_EQ(third, 0);
    group.leave();
    queue.drain();
    EXPECT_EQ(third, 1);
    EXPECT_EQ(first, 1);
}

TEST_F(DispatchGroupTest, CopiesShareOneGroupAndUnbalancedLeaveThrows) {
    DispatchGroup group;
    DispatchGroup copy = group;
    copy.enter();
    int ran = 0;
    group.notify(queue, [&] { ++ran; });
    // The enter made through the copy holds the notification back, so this drain finds nothing to
    // run.
    queue.drain();
    EXPECT_EQ(ran, 0);
    group.leave();
    queue.drain();
    EXPECT_EQ(ran, 1);
    // The count is already zero, so one more leave through either copy has nothing to match.
    EXPECT_THROW(copy.leave(), std::logic_error);
}

}  // namespace
}  // namespace zuvo::dispatch
