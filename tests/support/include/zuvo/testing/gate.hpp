#pragma once

// A point at which a test holds another thread: that thread calls hold() and stays there until
// the test, having seen it arrive with waitUntilHeld(), does what it wants at that moment and
// calls release(). Share it (shared_ptr) with whatever the held thread runs.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zuvo::testing {

class Gate {
  public:
    // On the held thread: says that it has arrived, then waits for release().
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    // Whether a thread has arrived, waiting for it within a generous bound.
    bool waitUntilHeld(std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return held_; });
    }

    // Lets the held thread go on, and any that arrive later pass at once.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace zuvo::testing
