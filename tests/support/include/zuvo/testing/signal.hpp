#pragma once

// Signals between threads, for ordering events in tests without sleeping: a one-shot signal, a
// rendezvous, and a gate that holds a thread at one point. Waits are bounded so that a fault
// fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zuvo::testing {

class Signal {
  public:
    // Notifies under the lock: a waiter may destroy the signal as soon as it sees it raised.
    void raise() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }

    // Whether the signal was raised within the bound.
    bool wait(std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return raised_; });
    }

    bool raised() const {
        std::lock_guard lock(mutex_);
        return raised_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Lets `count` parties through once all of them have arrived.
class Rendezvous {
  public:
    explicit Rendezvous(std::size_t count) : count_(count) {}

    // Whether every party arrived within the bound.
    bool arriveAndWait(std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        if (++arrived_ >= count_) changed_.notify_all();
        return changed_.wait_for(lock, bound, [this] { return arrived_ >= count_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_;
    std::size_t arrived_ = 0;
};

// A point at which a test holds another thread: that thread calls hold() and stays there until
// the test, having seen it arrive with waitUntilHeld(), does what it wants at that moment and
// calls release(). Share it (shared_ptr) with whatever the held thread runs.
class Gate {
  public:
    // On the held thread: says that it has arrived, then waits for release().
    void hold() {
        arrived_.raise();
        released_.wait();
    }

    // Whether a thread arrived within the bound.
    bool waitUntilHeld(std::chrono::seconds bound = std::chrono::seconds(30)) {
        return arrived_.wait(bound);
    }

    // Lets the held thread go on; any that arrive later pass at once.
    void release() { released_.raise(); }

  private:
    Signal arrived_;
    Signal released_;
};

}  // namespace zuvo::testing
