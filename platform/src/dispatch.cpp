/*
 * Runs tasks on a main queue, on a pool of background workers, or once a group's count is back at
 * zero. Main queue tasks start in arrival order on whichever thread calls runOne, drain or
 * runUntil; other threads reach it through async and wake, which signal a condition variable and
 * an optional callback. Group notifications go to a main queue too. Tasks run with no lock of
 * these classes held, so they may queue more work.
 */
#include "zuvo/platform/dispatch.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zuvo::dispatch {

// --- Main queue ---------------------------------------------------------------------------------

MainQueue& MainQueue::shared() {
    // Never destroyed: worker and provider threads may queue work while the process exits.
    static MainQueue* const queue = new MainQueue;
    return *queue;
}

void MainQueue::async(Task task) {
    std::shared_ptr<const std::function<void()>> wakeUp;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Copied under the lock and called after it, so the callback may use the queue itself. The
        // shared pointer keeps it alive if setWakeUp replaces it meanwhile.
        wakeUp = wakeUp_;
        changed_.notify_all();
    }
    if (wakeUp) (*wakeUp)();
}

std::optional<Task> MainQueue::take() {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

// The latest thread to call runOne or runUntil counts as the serving one, even if it found no
// task.
void MainQueue::markServing() {
    std::lock_guard lock(mutex_);
    servingThread_ = std::this_thread::get_id();
}

bool MainQueue::isServingThread() const {
    std::lock_guard lock(mutex_);
    return servingThread_ == std::this_thread::get_id();
}

bool MainQueue::runOne() {
    markServing();
    std::optional<Task> task = take();
    if (!task) return false;
    // An empty task is skipped but still counts as run, so drain goes on to the next.
    if (*task) (*task)();
    return true;
}

// Also runs tasks queued by the tasks it runs, so it returns only when the queue is found empty.
std::size_t MainQueue::drain() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

// Makes runUntil ask its condition again when something changed without a task being queued. The
// flag stays set until a wait consumes it, so a wake arriving between done() and the wait is not
// lost.
void MainQueue::wake() {
    std::shared_ptr<const std::function<void()>> wakeUp;
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
        wakeUp = wakeUp_;
        changed_.notify_all();
    }
    if (wakeUp) (*wakeUp)();
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Adding milliseconds::max() to the current time would overflow the clock, so a timeout that
    // exceeds the remaining room becomes the clock's last time point.
    const auto deadlineFrom = [timeout](Clock::time_point start) {
        const auto room =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
        return timeout >= room ? Clock::time_point::max() : start + timeout;
    };
    markServing();
    for (;;) {
        if (done()) return true;
        // One task per pass: done() is asked after each, and once it holds the later tasks stay
        // queued.
        if (runOne()) continue;
        std::unique_lock lock(mutex_);
        // The deadline is taken afresh for each wait, so the timeout limits idle time, not the
        // whole call. With 100 ms, a task arriving after 80 ms is followed by another full 100 ms.
        const auto deadline = deadlineFrom(Clock::now());
        const bool ready =
            changed_.wait_until(lock, deadline, [this] { return !tasks_.empty() || woken_; });
        woken_ = false;
        if (!ready) {
            // done() is the caller's code and may use the queue, so it must not run under the
            // lock.
            lock.unlock();
            return done();
        }
    }
}

// An empty function removes the callback; it is stored as null, so async and wake test only the
// pointer.
void MainQueue::setWakeUp(std::function<void()> wakeUp) {
    auto shared =
        wakeUp ? std::make_shared<const std::function<void()>>(std::move(wakeUp)) : nullptr;
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(shared);
}

// --- Global queue -------------------------------------------------------------------------------

namespace {

// Worker threads, started as tasks arrive: a task that waits in the queue while every worker
// is busy gets a new worker, up to a limit. Joined when the process exits.
class WorkerPool {
  public:
    static WorkerPool& shared() {
        static WorkerPool pool;
        return pool;
    }

    void async(Task task) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
        // idle_ still counts a worker that was notified but has not woken. With one idle worker, a
        // first task gives 1 > 1, false, and notifies it; a second arriving before it wakes gives
        // 2 > 1 and starts a thread. The new thread needs no signal, as it checks the queue before
        // it sleeps.
        if (tasks_.size() > idle_ && workers_.size() < maxWorkers) {
            workers_.emplace_back([this] { work(); });
        } else {
            available_.notify_one();
        }
    }

    // Tasks under way are finished, queued ones are discarded. The joins happen without the lock,
    // because workers need it to leave work().
    ~WorkerPool() {
        std::vector<std::thread> workers;
        std::deque<Task> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            workers.swap(workers_);
            dropped.swap(tasks_);
        }
        available_.notify_all();
        for (std::thread& worker : workers) worker.join();
    }

  private:
    static constexpr std::size_t maxWorkers = 64;

    WorkerPool() = default;

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            available_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (stopping_) return;
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            if (task) task();
            task = nullptr;  // the task's captures are released before the next wait
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Task> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

void globalAsync(QualityOfService /*qos*/, Task task) {
    WorkerPool::shared().async(std::move(task));
}

// --- Dispatch group -----------------------------------------------------------------------------

struct DispatchGroup::State {
    std::mutex mutex;
    std::size_t count = 0;
    std::vector<std::pair<MainQueue*, Task>> waiting;

    static void post(std::vector<std::pair<MainQueue*, Task>> notifications) {
        for (auto& [queue, task] : notifications) queue->async(std::move(task));
    }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<MainQueue*, Task>> due;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) throw std::logic_error("DispatchGroup: leave without enter");
        // Only the leave that reaches zero takes the waiting notifications; they are posted once
        // the group's lock is released.
        if (--state_->count == 0) due.swap(state_->waiting);
    }
    State::post(std::move(due));
}

void DispatchGroup::notify(MainQueue& queue, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count != 0) {
            // Only the queue's address is kept, so the queue must outlive the wait.
            state_->waiting.emplace_back(&queue, std::move(task));
            return;
        }
    }
    queue.async(std::move(task));
}

}  // namespace zuvo::dispatch
