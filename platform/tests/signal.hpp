#pragma once

// A one-shot signal between threads, for ordering events in tests without sleeping. Waits are
// bounded so that a fault fails the test instead of hanging it.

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

}  // namespace zuvo::testing
