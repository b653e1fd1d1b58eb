#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "layout.hpp"
#include "random_bytes.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

// Seconds from `then` to `now`, without overflow for dates at the ends of the range.
double secondsBetween(Timestamp then, Timestamp now) {
    Timestamp::rep difference;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), then.time_since_epoch().count(),
                               &difference)) {
        return now > then ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
    }
    return std::chrono::duration<double>(Timestamp::duration(difference)).count();
}

}  // namespace

void HandoffStore::retire(const std::string& name) const noexcept {
    try {
        const auto inboxDir = inbox();
        const auto entry = layout::entry(inboxDir, name);
        if (layout::isStaging(name)) {
            // Consumers skip it already. A writer works only in a directory, and holds its lock.
            const FileSystem::Status status = fs_->status(entry);
            if (!status.symlink && status.type == FileSystem::Type::directory) {
                const auto lock = fs_->tryLockDirectory(entry);
                if (!lock) return;  // a live writer's: left alone
                fs_->removeAll(entry);
                return;
            }
            fs_->removeAll(entry);
            return;
        }
        // Withdrawn from the queue in one step, so that no consumer can take it half removed and
        // a crash during the removal leaves only what consumers skip and purge clears.
        const auto withdrawn = layout::entry(
            inboxDir,
            layout::withdrawnName(name, random_bytes::hex(8, "Couldn't make a temporary name")));
        fs_->rename(entry, withdrawn);
        fs_->removeAll(withdrawn);
    } catch (...) {
        // A missing entry or a failed removal: whatever is left, purge removes later.
    }
}

void HandoffStore::finish(std::string_view jobId) const noexcept {
    if (!layout::isPlainName(jobId)) return;
    try {
        retire(std::string(jobId));
    } catch (...) {
    }
}

void HandoffStore::purge(double olderThan, Timestamp now) const noexcept {
    try {
        const auto inboxDir = inbox();
        for (const auto& name : inboxEntries()) {
            try {
                const auto date = fs_->modificationDate(layout::entry(inboxDir, name));
                if (!date) continue;
                // False for NaN on either side: such an entry stays.
                if (!(secondsBetween(*date, now) > olderThan)) continue;
                retire(name);
            } catch (...) {
                // Tried again by the next call; the other entries are still examined.
            }
        }
    } catch (...) {
    }
}

}  // namespace zuvo
