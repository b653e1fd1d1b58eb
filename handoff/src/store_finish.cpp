#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "file_url.hpp"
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

void HandoffStore::finish(std::string_view jobId) const noexcept {
    // Only a single plain name can name a job directory; a NUL byte would end the path early.
    if (jobId.empty() || jobId == "." || jobId == ".." ||
        jobId.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return;
    }
    try {
        fs_->removeAll(file_url::appending(inbox(), jobId));
    } catch (...) {
        // A missing directory or a failed removal is left for purge.
    }
}

void HandoffStore::purge(double olderThan, Timestamp now) const noexcept {
    try {
        const auto inboxDir = inbox();
        for (const auto& name : inboxEntries()) {
            try {
                const auto entry = file_url::appending(inboxDir, name);
                const auto date = fs_->modificationDate(entry);
                if (!date) continue;
                // False for NaN on either side: such an entry stays.
                if (!(secondsBetween(*date, now) > olderThan)) continue;
                fs_->removeAll(entry);
            } catch (...) {
                // Tried again by the next call; the other entries are still examined.
            }
        }
    } catch (...) {
    }
}

}  // namespace zuvo
