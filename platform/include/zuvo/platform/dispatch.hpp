#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zuvo::dispatch {

using Task = std::function<void()>;

// The main queue: tasks run one at a time, in order, on the thread that serves it (the main
// thread). Any thread may queue work.
class MainQueue {
public:
    static MainQueue& shared();

    void async(Task task);

    // Serving the queue, on the main thread:
    bool runOne();                       // runs the oldest task, if any; whether one ran
    std::size_t drain();                 // runs tasks until none is queued; how many ran
    // Runs tasks, waiting for new ones, until `done()` holds; gives up after `timeout` of
    // waiting for work. Returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Called, from the queuing thread, after each task is queued: lets a foreign event loop
    // (Qt's) schedule a drain. Empty: no call.
    void setWakeUp(std::function<void()> wakeUp);
};

enum class QualityOfService { userInitiated, utility, background, unspecified };

// A concurrent queue backed by worker threads.
void globalAsync(QualityOfService qos, Task task);

// Counts work still running; `notify` runs its task once on the main queue when the count drops
// to zero (at once if it is zero already).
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
