#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zuvo::dispatch {

using Task = std::function<void()>;

// The main queue: tasks run one at a time, in order, on the thread that serves it (the main
// thread). Any thread may queue work.
class MainQueue {
  public:
    // Lives until the process ends, so threads that outlast main() can still queue work.
    static MainQueue& shared();

    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    void async(Task task);

    // Serving the queue, on the main thread:
    bool runOne();        // runs the oldest task, if any; whether one ran
    std::size_t drain();  // runs tasks until none is queued; how many ran
    // Runs tasks, waiting for new ones, until `done()` holds; gives up after `timeout` of
    // waiting for work. Returns whether `done()` held. `done()` is checked before and after each
    // task and after each wake(); a condition that another thread changes without queuing work
    // needs a wake() to be seen at once.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Lets a runUntil that waits for work, or a foreign event loop that serves the queue, check
    // its condition again. Any thread.
    void wake();

    // Called, from the calling thread, after each task is queued and on each wake(): lets a
    // foreign event loop (Qt's) wake up and schedule a drain. Empty: no call.
    void setWakeUp(std::function<void()> wakeUp);

    // Whether the calling thread is the one that serves the queue (the last one that ran
    // runOne, drain or runUntil).
    bool isServingThread() const;

  private:
    std::optional<Task> take();
    void markServing();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    bool woken_ = false;
    std::shared_ptr<const std::function<void()>> wakeUp_;
    std::thread::id servingThread_;
};

enum class QualityOfService { userInitiated, utility, background, unspecified };

// A concurrent queue backed by worker threads: each task runs on a worker thread, and a task
// that blocks does not hold up the others (workers are added as tasks wait, up to a limit).
// Tasks still queued when the process exits are dropped; running ones are waited for. Any thread.
void globalAsync(QualityOfService qos, Task task);

// Counts work still running; `notify` runs its task once on the main queue when the count drops
// to zero (at once if it is zero already). Each notify serves one drop to zero: once queued, it
// is forgotten, and a group that is entered again needs a new notify. Any thread may enter and
// leave; leaving more often than entering throws std::logic_error. Copies share one group.
class DispatchGroup {
  public:
    DispatchGroup();
    void enter();
    void leave();
    void notify(MainQueue& queue, Task task);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zuvo::dispatch
