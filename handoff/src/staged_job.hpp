#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo {

// A new job's staging directory in the inbox, made exactly once and held locked, which tells
// purge that a live writer is filling it. Removed when it goes, whatever becomes of the
// removal, unless it was published.
class StagedJob {
  public:
    // Makes the staging directory of `job`. The lock is taken right after the directory is
    // made: until then a purge may remove it as a crashed writer's, and as nothing has been
    // staged yet, another directory under a new id (given to `job`) is tried. Fails as one of
    // the inbox.
    StagedJob(FileSystem::Directory& inbox, std::filesystem::path inboxDir, HandoffJob& job);
    ~StagedJob();
    StagedJob(const StagedJob&) = delete;
    StagedJob& operator=(const StagedJob&) = delete;

    FileSystem::Directory& directory() noexcept { return *staging_; }

    // Runs `step`, which fills the directory. When it throws, removes the directory and rethrows
    // that failure, whatever becomes of the removal; a file-system failure because the
    // directory vanished says so.
    template <typename Step>
    void fill(Step&& step) {
        try {
            std::forward<Step>(step)();
        } catch (...) {
            failRemoved();
        }
    }

    // Renames the directory to `id`, which publishes the job; a failure is told as fill's.
    void publish(const std::string& id);

  private:
    // Removes the directory and rethrows the failure being handled.
    [[noreturn]] void failRemoved();
    // Removes the directory; whether it had vanished before.
    bool remove() noexcept;

    FileSystem::Directory& inbox_;
    std::filesystem::path inboxDir_;
    std::string name_;
    std::unique_ptr<FileSystem::Directory> staging_;
    std::unique_ptr<FileSystem::Lock> lock_;
    bool done_ = false;  // published or removed
};

}  // namespace zuvo
