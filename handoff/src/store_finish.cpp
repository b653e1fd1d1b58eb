#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

// Takes the inbox entry `name` out of the queue in one step, so that no consumer can take it
// half removed and a crash during its removal leaves only what consumers skip and purge clears:
// renamed to a withdrawn name, whose path is returned for removal once the inbox is flushed.
// A staging directory is skipped by consumers already: it is removed at once, unless a live
// writer holds its lock. With `stillOld`, the withdrawn entry's date is judged again, and an
// entry no longer old is renamed back and left. Throws what failed.
std::optional<std::filesystem::path> withdraw(FileSystem& fs, const std::filesystem::path& inboxDir,
                                              const std::string& name,
                                              const std::function<bool(Timestamp)>& stillOld) {
    const auto entry = layout::entry(inboxDir, name);
    if (layout::isStaging(name)) {
        // A writer works only in a directory of its own.
        const FileSystem::Status status = fs.status(entry);
        if (!status.symlink && status.type == FileSystem::Type::directory) {
            const auto lock = fs.tryLockDirectory(entry);
            if (!lock) return std::nullopt;  // a live writer's: left alone
            fs.removeAll(entry);
            return std::nullopt;
        }
        fs.removeAll(entry);
        return std::nullopt;
    }
    const auto withdrawn = layout::entry(
        inboxDir,
        layout::withdrawnName(name, random_bytes::hex(8, "Couldn't make a temporary name")));
    fs.renameWithoutFlush(entry, withdrawn);
    if (stillOld) {
        // The age was judged before the rename, and a consumer may have claimed the job since:
        // its marker is a new entry, which dates the directory anew. A rename within the inbox
        // leaves the directory's own date as it was, so the date read now covers every marker
        // made before the rename. A consumer hands a job out only once its marker exists and the
        // job still has its name; either its marker came before the rename, and shows in this
        // date, or the consumer finds the name gone (or back, after the rename below). A marker
        // that lands in the withdrawn directory after this read belongs to a consumer that will
        // find the name gone and take its marker back.
        const auto date = fs.modificationDate(withdrawn);
        if (!date || !stillOld(*date)) {
            fs.renameWithoutFlush(withdrawn, entry);  // taken meanwhile, or undatable: left
            return std::nullopt;
        }
    }
    return withdrawn;
}

}  // namespace

void HandoffStore::retire(const std::vector<std::string>& names,
                          const std::function<bool(Timestamp)>& stillOld) const noexcept {
    try {
        const auto inboxDir = inbox();
        std::vector<std::filesystem::path> withdrawn;
        for (const auto& name : names) {
            try {
                if (auto path = withdraw(*fs_, inboxDir, name, stillOld))
                    withdrawn.push_back(std::move(*path));
            } catch (...) {
                // A missing entry, or one that could not be moved: left for the next purge.
            }
        }
        if (withdrawn.empty()) return;
        try {
            // The withdrawals reach the disk before any removal does, all in one flush.
            fs_->sync(inboxDir);
        } catch (...) {
            // Removed now, a withdrawn entry might come back under its old name after a power
            // loss with parts of it gone: it stays withdrawn, for a later purge to remove.
            return;
        }
        for (const auto& path : withdrawn) {
            // A consumer that looked the job up just before it was withdrawn can still add its
            // marker for a moment, before it sees the job gone and takes the marker back: such a
            // removal fails as not empty and is tried again, giving the consumer the processor.
            // Only one marker can be there at a time, and only such a consumer makes one.
            constexpr int attempts = 3;
            constexpr int attemptsWhileNotEmpty = 100;
            for (int failures = 0, notEmpty = 0; failures < attempts;) {
                try {
                    fs_->removeAll(path);
                    break;
                } catch (const std::system_error& e) {
                    if (e.code() == std::errc::directory_not_empty &&
                        ++notEmpty < attemptsWhileNotEmpty) {
                        std::this_thread::yield();
                        continue;
                    }
                    ++failures;
                } catch (...) {
                    ++failures;
                }
                // Whatever is left, consumers skip and purge removes later.
            }
        }
    } catch (...) {
    }
}

void HandoffStore::finish(std::string_view jobId) const noexcept {
    if (!layout::isPlainName(jobId)) return;
    try {
        retire({std::string(jobId)});
    } catch (...) {
    }
}

void HandoffStore::purge(double olderThan, Timestamp now) const noexcept {
    try {
        const auto inboxDir = inbox();
        std::vector<std::string> old;
        for (auto& name : inboxEntries()) {
            const auto date = fs_->modificationDate(layout::entry(inboxDir, name));
            // False for NaN on either side: such an entry stays.
            if (date && secondsBetween(*date, now) > olderThan) old.push_back(std::move(name));
        }
        // Judged again after each withdrawal, for claims made since the first look.
        retire(old, [&](Timestamp date) { return secondsBetween(date, now) > olderThan; });
    } catch (...) {
        // Out of memory: tried again by the next call.
    }
}

}  // namespace zuvo
