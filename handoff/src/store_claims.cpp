/*
 * Keeps a consumer's claims alive and gives them up. Renewing sets the date of the job's
 * directory, which purge measures age by, and counts only if the inbox still leads to that same
 * directory afterwards. Releasing everything of a consumer reads each published entry's claim
 * marker and passes the matching ones to release. Both return failures instead of throwing, so one
 * bad entry doesn't keep the others from being released.
 */
#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "claim_marker.hpp"
#include "layout.hpp"
#include "no_directory.hpp"
#include "quoted_name.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

using Directory = FileSystem::Directory;

// Whether the entry `name` of `inbox` leads to `dir` again soon: a purge that withdrew it while
// it was renewed puts it back once it reads the new date.
bool stillNamed(Directory& inbox, const std::string& name, Directory& dir) {
    constexpr int looks = 100;
    for (int i = 0; i < looks; ++i) {
        // An entry that is missing, or another directory now under the same name, doesn't match.
        // The looks are bounded, so a job that was really purged ends the wait after 100 of them.
        if (inbox.identityOf(name) == dir.identity()) return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace

EntryOutcome HandoffStore::renew(std::string_view name) const noexcept {
    using Status = EntryOutcome::Status;
    EntryOutcome outcome;
    if (!layout::isPlainName(name)) return outcome;
    try {
        const std::string entry(name);
        const auto failed = [&](const std::system_error& e) {
            outcome.status = Status::failed;
            outcome.problem = EntryProblem{entry,
                                           "Couldn't renew the claim on the job " +
                                               quotedName(entry) + ": " + e.code().message(),
                                           e.code()};
            return outcome;
        };
        const auto inbox = openInbox(&outcome.problem);
        if (!inbox) {
            // No inbox and no problem means that there is nothing to renew: the outcome goes back
            // as it began, as for a name that isn't plain.
            if (outcome.problem) outcome.status = Status::failed;
            return outcome;
        }
        std::unique_ptr<Directory> dir;
        try {
            // Never through a link, as a claim is made.
            dir = inbox->openDirectory(entry);
        } catch (const std::system_error& e) {
            if (noDirectoryThere(e.code())) return outcome;
            return failed(e);
        }
        // Without a marker nobody has taken the job, and touching it would only put off its purge.
        if (!dir->status(std::string(layout::claimMarkerName)).exists()) {
            outcome.status = Status::notTaken;
            return outcome;
        }
        try {
            // The directory's own date is the claim's, as purge reads it.
            dir->touch();
            // The open handle follows the directory through a rename, so the touch can succeed on
            // one that purge has already withdrawn. Looking before the touch would miss a
            // withdrawal that comes between the two.
            if (!stillNamed(*inbox, entry, *dir)) return outcome;  // purged first
            dir->sync();
        } catch (const std::system_error& e) {
            return failed(e);
        }
        outcome.status = Status::done;
    } catch (...) {
        outcome.status = Status::failed;
    }
    return outcome;
}

std::vector<EntryProblem> HandoffStore::releaseAll(std::string_view consumer) const noexcept {
    std::vector<EntryProblem> problems;
    if (!claim_marker::validConsumer(consumer)) return problems;
    try {
        std::vector<std::string> names;
        const auto inbox = openListedInbox(names, problems);
        if (!inbox) return problems;
        // Jobs are released, and problems listed, in name order, whatever order the listing had.
        std::sort(names.begin(), names.end());
        const auto unread = [&](const std::string& name, std::error_code reason) {
            problems.push_back({name,
                                "Couldn't release the job " + quotedName(name) +
                                    ": its claim couldn't be read: " + reason.message(),
                                reason});
        };
        for (const auto& name : names) {
            // Not published yet, so still its writer's and not a consumer's.
            if (layout::isStaging(name)) continue;
            std::optional<claim_marker::Seen> seen;
            std::error_code failure;
            try {
                // The directory handle is a temporary, closed at the end of this statement, before
                // release is called for the job.
                seen = claim_marker::read(*inbox->openDirectory(name), &failure);
            } catch (const std::system_error& e) {
                // Gone, a link, no directory: no claim of anyone's.
                if (!noDirectoryThere(e.code())) unread(name, e.code());
                continue;
            }
            if (failure) unread(name, failure);
            // The whole name must match: a call for "a" leaves a claim of "ab" alone. A claim that
            // isn't handedOut stays too, even under the same consumer.
            if (!seen || !seen->claim.handedOut || seen->claim.consumer != consumer) continue;
            const EntryOutcome outcome = release(name);
            if (outcome.status == EntryOutcome::Status::failed) {
                // A failed outcome may come without a problem, as renew's does when memory runs
                // out; the job is then named with an empty reason.
                problems.push_back(outcome.problem.value_or(
                    EntryProblem{name, "Couldn't release the job " + quotedName(name), {}}));
            }
        }
    } catch (...) {
        // Out of memory: the rest stay claimed, for the next call.
    }
    return problems;
}

}  // namespace zuvo
