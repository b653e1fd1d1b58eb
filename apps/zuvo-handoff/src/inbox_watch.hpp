#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zuvo::cli {

// Waits, with inotify, for an entry to be moved into a directory that may not exist yet (or is a
// link, which counts as missing), or for an entry's times or attributes to change there, as a
// release touches the job it gives back. While the directory is missing, it watches the nearest
// existing ancestor for the next component to appear, and follows it down. Events of names that
// end in ".partial" are passed over, and the events that wait together are read together: one
// wake-up, and one look, for them all. Not thread-safe; one waiter per value.
//
//   for (;;) { watch.arm(); if (look()) break; watch.wait(deadline); }
//
// Arming before looking means that nothing that happens after the look is missed.
class InboxWatch {
  public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    explicit InboxWatch(std::filesystem::path directory);
    ~InboxWatch();
    InboxWatch(const InboxWatch&) = delete;
    InboxWatch& operator=(const InboxWatch&) = delete;

    // Starts watching afresh. Throws std::system_error when a directory cannot be watched.
    void arm();
    // Blocks until an entry was moved into the directory or touched, or the watched ancestor
    // changed in a way that matters, or the deadline passed (no deadline: no limit). False on the
    // deadline. Call arm() again before the next look.
    bool wait(Deadline deadline);

    // For a caller's own poll: the descriptor that becomes readable on events, and the same
    // reading of them that wait() does, without blocking. Call arm() again after a true.
    int descriptor() const { return fd_; }
    bool consume() { return readEvents(); }

  private:
    void close() noexcept;
    // Whether the events read from the descriptor include one that calls for a new look.
    bool readEvents();

    std::filesystem::path directory_;
    int fd_ = -1;
    bool watchingDirectory_ = false;  // else an ancestor, waiting for `next_` to appear
    std::string next_;
};

}  // namespace zuvo::cli
