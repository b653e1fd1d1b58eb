#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "layout.hpp"
#include "quoted_name.hpp"
#include "random_bytes.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

using Directory = FileSystem::Directory;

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

EntryProblem removalProblem(const std::string& name, std::error_code reason) {
    return {name, "Couldn't remove " + quotedName(name) + ": " + reason.message(), reason};
}

// What withdrawing an entry came to.
struct Withdrawal {
    enum class Kind {
        withdrawn,  // under the name `withdrawn`, for removal once the inbox is flushed
        removed,    // a staging directory, removed at once
        held,       // a staging directory that a live writer holds: left alone
        kept,       // claimed meanwhile, or undatable: renamed back and left
    } kind;
    std::string withdrawn;
};

// Takes the inbox entry `name` out of the queue in one step, so that no consumer can take it
// half removed and a crash during its removal leaves only what consumers skip and purge clears:
// renamed to a withdrawn name, for removal once the inbox is flushed. A staging directory is
// skipped by consumers already: it is removed at once, unless a live writer holds its lock.
// With `stillOld`, the withdrawn entry's date is judged again, and an entry no longer old is
// renamed back and left. Throws what failed.
Withdrawal withdraw(Directory& inbox, const std::string& name,
                    const std::function<bool(Timestamp)>& stillOld) {
    using Kind = Withdrawal::Kind;
    if (layout::isStaging(name)) {
        // A writer works only in a directory of its own.
        const FileSystem::Status status = inbox.status(name);
        if (!status.symlink && status.type == FileSystem::Type::directory) {
            const auto lock = inbox.tryLock(name);
            if (!lock) return {Kind::held, {}};
            inbox.removeAll(name);
            return {Kind::removed, {}};
        }
        inbox.removeAll(name);
        return {Kind::removed, {}};
    }
    std::string withdrawn = layout::withdrawnName(
        name, random_bytes::hex(layout::withdrawnNonceHex / 2, "Couldn't make a temporary name"));
    inbox.rename(name, withdrawn);
    if (stillOld) {
        // The age was judged before the rename, and a consumer may have claimed the job since:
        // its marker is a new entry, which dates the directory anew. A rename within the inbox
        // leaves the directory's own date as it was, so the date read now covers every marker
        // made before the rename. A consumer hands a job out only once its marker exists and the
        // job still has its name; either its marker came before the rename, and shows in this
        // date, or the consumer finds the name gone (or back, after the rename below). A marker
        // that lands in the withdrawn directory after this read belongs to a consumer that will
        // find the name gone and take its marker back.
        const auto date = inbox.modificationDate(withdrawn);
        if (!date || !stillOld(*date)) {
            inbox.rename(withdrawn, name);  // taken meanwhile, or undatable: left
            return {Kind::kept, {}};
        }
    }
    return {Kind::withdrawn, std::move(withdrawn)};
}

// Removes the withdrawn entry `withdrawn`; the failure that left part of it, if any.
std::error_code removeWithdrawn(Directory& inbox, const std::string& withdrawn) noexcept {
    // A consumer that looked the job up just before it was withdrawn can still add its marker
    // for a moment, before it sees the job gone and takes the marker back: such a removal fails
    // as not empty and is tried again, giving the consumer the processor. Only one marker can
    // be there at a time, and only such a consumer makes one.
    constexpr int attempts = 3;
    constexpr int attemptsWhileNotEmpty = 100;
    std::error_code last;
    for (int failures = 0, notEmpty = 0; failures < attempts;) {
        try {
            inbox.removeAll(withdrawn);
            return {};
        } catch (const std::system_error& e) {
            last = e.code();
            if (last == std::errc::directory_not_empty && ++notEmpty < attemptsWhileNotEmpty) {
                std::this_thread::yield();
                continue;
            }
            ++failures;
        } catch (...) {
            last = std::make_error_code(std::errc::not_enough_memory);
            ++failures;
        }
    }
    // Whatever is left, consumers skip and purge removes later.
    return last;
}

// Whether the entry `name` is one that a consumer took: a job directory with a claim marker,
// or what is left of a removal that was cut short.
bool takenOrLeftOver(Directory& inbox, const std::string& name) {
    if (layout::isWithdrawn(name)) return true;
    if (layout::isStaging(name)) return false;
    try {
        return inbox.openDirectory(name)->status(std::string(layout::claimMarkerName)).exists();
    } catch (...) {
        return false;  // a link, a stray file, or gone
    }
}

}  // namespace

EntryOutcome HandoffStore::finish(std::string_view name) const noexcept {
    using Status = EntryOutcome::Status;
    EntryOutcome outcome;
    if (!layout::isPlainName(name)) return outcome;
    try {
        const std::string entry(name);
        const auto failed = [&](std::error_code reason) {
            outcome.status = Status::failed;
            outcome.problem = removalProblem(entry, reason);
            return outcome;
        };
        const auto inbox = openInbox(&outcome.problem);
        if (!inbox) {
            if (outcome.problem) outcome.status = Status::failed;
            return outcome;
        }
        Withdrawal withdrawal;
        try {
            // The one look at the entry: a job that is not there fails to be renamed.
            withdrawal = withdraw(*inbox, entry, {});
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory) return outcome;
            return failed(e.code());
        }
        switch (withdrawal.kind) {
            case Withdrawal::Kind::held:
                outcome.status = Status::failed;
                outcome.problem = EntryProblem{
                    entry, "Couldn't remove " + quotedName(entry) + ": a writer is filling it", {}};
                return outcome;
            case Withdrawal::Kind::withdrawn:
                break;
            case Withdrawal::Kind::removed:
            case Withdrawal::Kind::kept:
                outcome.status = Status::done;
                return outcome;
        }
        try {
            // The withdrawal reaches the disk before any removal does.
            inbox->sync();
        } catch (const std::system_error& e) {
            // Removed now, the job might come back under its name after a power loss with parts
            // of it gone: it stays withdrawn, out of the queue, for a later purge to remove.
            return failed(e.code());
        }
        if (const std::error_code left = removeWithdrawn(*inbox, withdrawal.withdrawn)) {
            return failed(left);
        }
        outcome.status = Status::done;
    } catch (...) {
        outcome.status = Status::failed;
    }
    return outcome;
}

std::vector<EntryProblem> HandoffStore::purge(double olderThan, Timestamp now,
                                              PurgeScope scope) const noexcept {
    std::vector<EntryProblem> problems;
    try {
        std::optional<EntryProblem> failure;
        const auto inbox = openInbox(&failure);
        if (!inbox) {
            if (failure) problems.push_back(std::move(*failure));
            return problems;
        }
        std::vector<std::string> names;
        try {
            names = inbox->list();
        } catch (const std::system_error& e) {
            problems.push_back({"", e.what(), e.code()});
            return problems;
        }
        // False for NaN on either side: such an entry stays. Judged again after each
        // withdrawal, for claims made since the first look.
        const auto old = [&](Timestamp date) { return secondsBetween(date, now) > olderThan; };
        std::vector<std::pair<std::string, std::string>> withdrawn;  // name, withdrawn name
        for (auto& name : names) {
            const auto date = inbox->modificationDate(name);
            if (!date || !old(*date)) continue;
            if (scope == PurgeScope::taken && !takenOrLeftOver(*inbox, name)) continue;
            try {
                Withdrawal withdrawal = withdraw(*inbox, name, old);
                if (withdrawal.kind == Withdrawal::Kind::withdrawn) {
                    withdrawn.emplace_back(std::move(name), std::move(withdrawal.withdrawn));
                }
            } catch (const std::system_error& e) {
                // Gone meanwhile, or left for the next purge.
                if (e.code() != std::errc::no_such_file_or_directory) {
                    problems.push_back(removalProblem(name, e.code()));
                }
            }
        }
        if (withdrawn.empty()) return problems;
        try {
            // The withdrawals reach the disk before any removal does, all in one flush.
            inbox->sync();
        } catch (const std::system_error& e) {
            for (const auto& entry : withdrawn)
                problems.push_back(removalProblem(entry.first, e.code()));
            return problems;
        }
        for (const auto& [name, as] : withdrawn) {
            if (const std::error_code left = removeWithdrawn(*inbox, as)) {
                problems.push_back(removalProblem(name, left));
            }
        }
    } catch (...) {
        // Out of memory: tried again by the next call.
    }
    return problems;
}

}  // namespace zuvo
