#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "layout.hpp"
#include "quoted_name.hpp"
#include "withdrawal.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

using Directory = FileSystem::Directory;
using withdrawal::removeWithdrawn;
using withdrawal::withdraw;
using withdrawal::Withdrawal;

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

// Whether the entry `name`, the item `examined`, is one that no consumer will take again: a job
// directory with a claim marker, what is left of a removal that was cut short, or a staging
// directory, which no live writer holds once it is old (a held one is left when it is withdrawn).
bool takenOrLeftOver(Directory& inbox, const std::string& name,
                     const FileSystem::Identity& examined) {
    if (layout::isStaging(name)) return true;
    try {
        const auto dir = inbox.openDirectory(name);
        return dir->identity() == examined &&
               dir->status(std::string(layout::claimMarkerName)).exists();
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
        const auto examined = inbox->identityOf(entry);
        if (!examined) {
            const FileSystem::Status status = inbox->status(entry);
            return status.error ? failed(status.error) : outcome;
        }
        Withdrawal withdrawal;
        try {
            withdrawal = withdraw(*inbox, entry, *examined);
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory) return outcome;
            if (!withdrawal::outOfRoom(e.code()) || layout::isStaging(entry)) {
                return failed(e.code());
            }
            // No room for the withdrawn name: removed where it is, which needs none.
            try {
                if (!withdrawal::removeInPlace(*inbox, entry, *examined)) {
                    withdrawal.kind = Withdrawal::Kind::replaced;
                } else {
                    outcome.status = Status::done;
                    return outcome;
                }
            } catch (const std::system_error& inPlace) {
                return failed(inPlace.code());
            }
        }
        switch (withdrawal.kind) {
            case Withdrawal::Kind::held:
                outcome.status = Status::failed;
                outcome.problem = EntryProblem{
                    entry, "Couldn't remove " + quotedName(entry) + ": a writer is filling it", {}};
                return outcome;
            case Withdrawal::Kind::replaced:
                outcome.status = Status::failed;
                outcome.problem =
                    EntryProblem{entry,
                                 "Couldn't remove " + quotedName(entry) +
                                     ": it was replaced while it was being removed, and was left",
                                 {}};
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
        if (const std::error_code left = removeWithdrawn(*inbox, withdrawal.withdrawn, *examined)) {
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
        std::vector<std::string> names;
        const auto inbox = openListedInbox(names, problems);
        if (!inbox) return problems;
        // False for NaN on either side: such an entry stays. Judged again after each
        // withdrawal, for claims made since the first look.
        const auto old = [&](Timestamp date) { return secondsBetween(date, now) > olderThan; };
        struct Withdrawn {
            std::string name;
            std::string as;
            FileSystem::Identity identity;
        };
        std::vector<Withdrawn> withdrawn;
        // The withdrawals reach the disk before any removal does, all in one flush; then the
        // withdrawn entries go. False when the flush failed, which leaves them withdrawn.
        const auto removeWithdrawals = [&] {
            if (withdrawn.empty()) return true;
            try {
                inbox->sync();
            } catch (const std::system_error& e) {
                for (const auto& entry : withdrawn)
                    problems.push_back(removalProblem(entry.name, e.code()));
                return false;
            }
            for (const auto& entry : withdrawn) {
                if (const std::error_code left =
                        removeWithdrawn(*inbox, entry.as, entry.identity)) {
                    problems.push_back(removalProblem(entry.name, left));
                }
            }
            withdrawn.clear();
            return true;
        };
        // Entries that found no room for their withdrawn names, to be tried once the others
        // have gone, which frees the most.
        std::vector<std::pair<std::string, FileSystem::Identity>> deferred;
        const auto withdrawOne = [&](std::string& name, const FileSystem::Identity& examined,
                                     bool lastChance) {
            for (bool retried = false;; retried = true) {
                try {
                    Withdrawal withdrawal = withdraw(*inbox, name, examined, old);
                    if (withdrawal.kind == Withdrawal::Kind::withdrawn) {
                        withdrawn.push_back(
                            {std::move(name), std::move(withdrawal.withdrawn), examined});
                    }
                } catch (const std::system_error& e) {
                    // A full disk may find no room for the withdrawn name where the name had
                    // one (a directory's hashed blocks): what was withdrawn so far goes first,
                    // which frees some, and the withdrawal is tried again; failing that, it
                    // waits for the rest.
                    if (withdrawal::outOfRoom(e.code())) {
                        if (!retried && !withdrawn.empty() && removeWithdrawals()) continue;
                        if (!lastChance) {
                            deferred.emplace_back(std::move(name), examined);
                            return;
                        }
                        if (!layout::isStaging(name)) {
                            // Removed where it is, which needs no room.
                            try {
                                withdrawal::removeInPlace(*inbox, name, examined, old);
                                return;
                            } catch (const std::system_error& inPlace) {
                                problems.push_back(removalProblem(name, inPlace.code()));
                                return;
                            }
                        }
                    }
                    // Gone meanwhile, or left for the next purge.
                    if (e.code() != std::errc::no_such_file_or_directory) {
                        problems.push_back(removalProblem(name, e.code()));
                    }
                }
                return;
            }
        };
        for (auto& name : names) {
            // The item dated is the one removed: judged after its identity, and again once it
            // is withdrawn.
            const auto examined = inbox->identityOf(name);
            if (!examined) continue;
            const auto date = inbox->modificationDate(name);
            if (!date || !old(*date)) continue;
            if (scope == PurgeScope::taken && !takenOrLeftOver(*inbox, name, *examined)) continue;
            withdrawOne(name, *examined, false);
        }
        if (!removeWithdrawals()) {
            for (const auto& entry : deferred) {
                problems.push_back(removalProblem(
                    entry.first, std::make_error_code(std::errc::no_space_on_device)));
            }
            return problems;
        }
        for (auto& [name, examined] : deferred) withdrawOne(name, examined, true);
        removeWithdrawals();
    } catch (...) {
        // Out of memory: tried again by the next call.
    }
    return problems;
}

}  // namespace zuvo
