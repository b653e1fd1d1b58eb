#include "staged_job.hpp"

#include <system_error>
#include <utility>

#include "inbox_failure.hpp"
#include "job_id.hpp"
#include "layout.hpp"

namespace zuvo {
namespace {

// How many fresh staging directories a writer tries when a purge takes each of them away before
// the writer holds its lock.
constexpr int stagingAttempts = 5;

}  // namespace

StagedJob::StagedJob(FileSystem::Directory& inbox, std::filesystem::path inboxDir, HandoffJob& job)
    : inbox_(inbox), inboxDir_(std::move(inboxDir)) {
    for (int attempt = 1;; ++attempt) {
        name_ = layout::stagingName(job.id);
        try {
            staging_ = inbox_.createDirectory(name_);
            lock_ = inbox_.tryLock(name_);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) {
                if (staging_) {
                    const FileSystem::Identity made = staging_->identity();
                    staging_.reset();
                    try {
                        inbox_.removeAllIfSame(name_, made);
                    } catch (...) {
                        // The lock's failure is the one to report.
                    }
                }
                inbox_failure::fail(e, inboxDir_);
            }
            // Removed by a purge before it was held open or locked.
        }
        if (lock_) return;
        // Removed, or held by a purge that is removing it: nothing of the job is there yet.
        staging_.reset();
        if (attempt == stagingAttempts) {
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                    "A new job's folder in " + inbox_failure::inboxName(inboxDir_) +
                                        " vanished before the job was begun");
        }
        job.id = job_id::make();
    }
}

StagedJob::~StagedJob() {
    if (!done_) remove();
}

bool StagedJob::remove() noexcept {
    done_ = true;
    // Only the folder made, never one that took its name since.
    const FileSystem::Identity made = staging_ ? staging_->identity() : FileSystem::Identity{};
    // Their descriptors may be the ones that the removal needs.
    lock_.reset();
    staging_.reset();
    const bool vanished = inbox_.identityOf(name_) != made;
    try {
        inbox_.removeAllIfSame(name_, made);
    } catch (...) {
        // The failure that ends the job is the one to report.
    }
    return vanished;
}

void StagedJob::failRemoved() {
    if (remove()) {
        try {
            throw;
        } catch (const std::system_error& e) {
            throw std::system_error(e.code(), "A new job's folder in " +
                                                  inbox_failure::inboxName(inboxDir_) +
                                                  " vanished before the job was complete");
        }
    }
    throw;
}

void StagedJob::publish(const std::string& id) {
    try {
        inbox_failure::inInbox(inboxDir_, [&] { inbox_.rename(name_, id); });
    } catch (...) {
        failRemoved();
    }
    done_ = true;
    lock_.reset();
    staging_.reset();
}

}  // namespace zuvo
