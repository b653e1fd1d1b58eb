#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "file_url.hpp"
#include "job_containment.hpp"
#include "layout.hpp"
#include "parallel.hpp"
#include "quoted_name.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

using Directory = FileSystem::Directory;
using State = InboxEntry::State;

const std::string claimMarker(layout::claimMarkerName);
const std::string recordName(layout::recordName);

// The JSON library's message without its "[json.exception...] " tag.
std::string decodingReason(const std::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// An inbox entry as the consumer sees it.
struct Examined {
    State state = State::unreadable;
    std::optional<HandoffJob> job;
    std::vector<std::filesystem::path> urls;  // of a pending job
    std::unique_ptr<Directory> dir;           // a pending job's directory, held open
    std::string why;  // of an unreadable or escaping one: "its file “0/a” is missing"
    std::error_code reason;
};

std::optional<HandoffJob> recordOf(Directory& jobDir) {
    try {
        return decodeJob(jobDir.readFile(recordName, HandoffStore::maxRecordBytes));
    } catch (...) {
        return std::nullopt;  // unreadable or undecodable
    }
}

// How the consumer treats the entry `name` of `inbox`, found by reading only through the entry
// held open, never through a link; nullopt when the entry has gone. The one classification,
// shared by taking and inspecting. With `readTaken`, a taken job's record is read as well, for
// show.
std::optional<Examined> examine(Directory& inbox, JobContainment& containment,
                                const std::string& name, bool readTaken) {
    Examined e;
    if (layout::isStaging(name)) {
        e.state = State::staging;
        return e;
    }
    try {
        e.dir = inbox.openDirectory(name);
    } catch (const std::system_error& error) {
        e.reason = error.code();
        if (e.reason == std::errc::no_such_file_or_directory) return std::nullopt;
        // A link would lead the checks and the marker somewhere else.
        e.why = e.reason == std::errc::too_many_symbolic_link_levels
                    ? "it is a symbolic link, which the store doesn't follow"
                : e.reason == std::errc::not_a_directory
                    ? "it isn't a job folder"
                    : "its folder couldn't be opened: " + e.reason.message();
        return e;
    }
    if (e.dir->status(claimMarker).exists()) {
        e.state = State::taken;
        if (readTaken) e.job = recordOf(*e.dir);
        e.dir.reset();
        return e;
    }

    std::string bytes;
    try {
        bytes = e.dir->readFile(recordName, HandoffStore::maxRecordBytes);
    } catch (const std::system_error& error) {
        e.reason = error.code();
        e.why = "its record couldn't be read: " + e.reason.message();
        return e;
    }
    try {
        e.job = decodeJob(bytes);
    } catch (const std::exception& error) {
        e.why = "its record isn't a job: " + decodingReason(error);
        return e;
    }

    // Normalised from the normalised job directory: no further look at the current directory
    // for a relative root.
    const auto base = containment.jobDirectory(name);
    std::vector<std::filesystem::path> urls;
    urls.reserve(e.job->files.size());
    for (const auto& file : e.job->files) {
        urls.push_back(file_url::standardized(file_url::appending(base, file)));
    }
    using Verdict = JobContainment::Verdict;
    const JobContainment::Finding finding = containment.check(name, *e.dir, urls);
    const auto file = [&] { return quotedName(e.job->files.at(finding.file)); };
    switch (finding.verdict) {
        case Verdict::inside:
            e.state = State::pending;
            e.urls = std::move(urls);
            return e;
        case Verdict::escaping:
            e.state = State::escaping;
            e.why = "its file " + file() + " leads outside its folder";
            break;
        case Verdict::missing:
            e.why = "its file " + file() + " is missing";
            break;
        case Verdict::notRegular:
            e.why = "its file " + file() + " isn't a regular file";
            break;
        case Verdict::unknown:
            e.why = "its file " + file() + " couldn't be located";
            break;
    }
    e.dir.reset();
    return e;
}

// Inboxes with this many entries to look at are taken from `takeThreads` threads.
constexpr std::size_t parallelFrom = 64;
constexpr std::size_t takeThreads = 8;
// The claims of the first batch; each batch after it holds eight times as many, up to the most,
// and a rest of the inbox smaller than two batches goes in one. A batch waits for one flush of
// its claims, and a consumer killed before it wrote a batch leaves that batch claimed, for
// release or purge.
constexpr std::size_t firstBatch = 8;
constexpr std::size_t batchGrowth = 8;
constexpr std::size_t mostInABatch = 4096;

// What taking one entry gave: a job claimed, with its directory held open; an entry passed over;
// or a claim that could not be made.
struct Attempt {
    std::optional<TakenJob> job;
    std::unique_ptr<Directory> dir;
    std::optional<EntryProblem> skipped;
    std::optional<EntryProblem> failure;
};

// Whether a failure to create a file means that its directory is gone.
bool directoryGone(const std::system_error& e) {
    return e.code() == std::errc::no_such_file_or_directory ||
           e.code() == std::errc::not_a_directory;
}

// Takes the removal of a claim marker made through `dir` as far as it goes.
void removeMarker(Directory& dir) noexcept {
    try {
        dir.removeFile(claimMarker);
    } catch (...) {
        // Left claimed: purge clears it.
    }
}

// Examines the inbox entry `name` and claims it when it is pending.
Attempt takeOne(Directory& inbox, JobContainment& containment, const std::string& name) noexcept {
    Attempt a;
    try {
        std::optional<Examined> examined = examine(inbox, containment, name, false);
        if (!examined) return a;  // gone
        switch (examined->state) {
            case State::staging:
            case State::taken:
                return a;
            case State::unreadable:
                a.skipped = EntryProblem{name, "Skipped " + quotedName(name) + ": " + examined->why,
                                         examined->reason};
                return a;
            case State::escaping:
                try {
                    inbox.removeAll(name);
                    a.skipped = EntryProblem{
                        name, "Deleted " + quotedName(name) + ": " + examined->why, {}};
                } catch (const std::system_error& error) {
                    // Examined and removed again by the next call.
                    a.skipped = EntryProblem{name,
                                             "Couldn't delete " + quotedName(name) + ", as " +
                                                 examined->why + ": " + error.code().message(),
                                             error.code()};
                }
                return a;
            case State::pending:
                break;
        }
        // Everything that may need memory comes before the marker, so that a job once claimed
        // is handed out or given back.
        a.job = TakenJob{std::move(*examined->job), std::move(examined->urls), name};
        a.dir = std::move(examined->dir);
        std::string failed = "Couldn't claim the job " + quotedName(name) + ": ";
        try {
            a.dir->createEmptyFile(claimMarker);
        } catch (const std::system_error& error) {
            a.job.reset();
            a.dir.reset();
            // The marker appeared since the test: another consumer has claimed the job. Or the
            // job has left the queue since it was read (finished or purged).
            if (error.code() == std::errc::file_exists || directoryGone(error)) return a;
            a.failure =
                EntryProblem{name, std::move(failed) + error.code().message(), error.code()};
            return a;
        }
        // Still the job of that name: one withdrawn, or swapped for another directory or a link,
        // since it was opened is not handed out, and its marker is taken back.
        if (inbox.identityOf(name) != a.dir->identity()) {
            removeMarker(*a.dir);
            a.job.reset();
            a.dir.reset();
        }
        return a;
    } catch (...) {
        // Whatever went wrong with this entry before its marker, the others are still examined.
        a.job.reset();
        a.dir.reset();
        return a;
    }
}

// The claims of one batch, made and held until they are delivered; those that were not are given
// back when it goes away.
class Batch {
  public:
    Batch(FileSystem& fs, std::size_t capacity) : fs_(fs) {
        jobs_.reserve(capacity);
        dirs_.reserve(capacity);
    }
    ~Batch() { giveBack(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Takes over the claim of `attempt`; needs no memory while within the capacity.
    void add(Attempt& attempt) noexcept {
        jobs_.push_back(std::move(*attempt.job));
        dirs_.push_back(std::move(attempt.dir));
    }
    bool empty() const noexcept { return jobs_.empty(); }
    std::size_t size() const noexcept { return jobs_.size(); }
    std::span<const TakenJob> jobs() const noexcept { return jobs_; }
    const TakenJob& front() const noexcept { return jobs_.front(); }

    // Flushes every claim: a claim survives a power loss once this returns.
    void flush() {
        std::vector<FileSystem::Handle*> dirs;
        dirs.reserve(dirs_.size());
        for (const auto& dir : dirs_) dirs.push_back(dir.get());
        fs_.syncAll(dirs);
    }
    // The first `count` have been handed out: they are no longer given back.
    void delivered(std::size_t count) noexcept { delivered_ = std::min(count, jobs_.size()); }

  private:
    // Removes the markers of the jobs not delivered, and flushes their removal as far as it can.
    void giveBack() noexcept {
        if (delivered_ == dirs_.size()) return;
        for (std::size_t i = delivered_; i < dirs_.size(); ++i) removeMarker(*dirs_[i]);
        try {
            std::vector<FileSystem::Handle*> given;
            given.reserve(dirs_.size() - delivered_);
            for (std::size_t i = delivered_; i < dirs_.size(); ++i) given.push_back(dirs_[i].get());
            fs_.syncAll(given);
        } catch (...) {
            // Given back all the same; after a power loss such a job may stay claimed for purge.
        }
    }

    FileSystem& fs_;
    std::vector<TakenJob> jobs_;
    std::vector<std::unique_ptr<Directory>> dirs_;
    std::size_t delivered_ = 0;
};

// The names of `listed` (sorted) that are not in `seen` (sorted) and that a take would look at;
// `seen` gains them.
std::vector<std::string> newNames(const std::vector<std::string>& listed,
                                  std::vector<std::string>& seen) {
    std::vector<std::string> fresh;
    std::set_difference(listed.begin(), listed.end(), seen.begin(), seen.end(),
                        std::back_inserter(fresh));
    std::erase_if(fresh, [](const std::string& name) { return layout::isStaging(name); });
    const auto middle = static_cast<std::ptrdiff_t>(seen.size());
    seen.insert(seen.end(), fresh.begin(), fresh.end());
    std::inplace_merge(seen.begin(), seen.begin() + middle, seen.end());
    return fresh;
}

}  // namespace

TakeReport HandoffStore::takePending(std::size_t limit, const Deliver& deliver) const {
    TakeReport report;
    std::exception_ptr delivererFailed;
    try {
        const auto inbox = openInbox(&report.failure);
        if (!inbox) return report;
        JobContainment containment(*fs_, this->inbox());
        std::vector<std::string> names;
        try {
            names = inbox->list();
        } catch (const std::system_error& e) {
            report.failure = EntryProblem{"", e.what(), e.code()};
            return report;
        }
        // std::string compares as unsigned bytes, and the byte order of UTF-8 is code-point order.
        std::sort(names.begin(), names.end());
        std::vector<std::string> seen = names;

        std::size_t batchSize = firstBatch;
        for (;;) {
            for (std::size_t next = 0; next < names.size() && report.delivered < limit;) {
                // Room for every claim of the batch, made before the first: a claimed job is
                // never dropped for want of memory.
                const std::size_t rest = names.size() - next;
                const std::size_t wanted =
                    std::min(limit - report.delivered, rest < 2 * batchSize ? rest : batchSize);
                Batch batch(*fs_, wanted);
                std::optional<EntryProblem> failure;
                while (batch.size() < wanted && next < names.size() && !failure) {
                    // As many entries as claims are wanted: none is claimed beyond the limit.
                    const std::size_t count = std::min(wanted - batch.size(), names.size() - next);
                    std::vector<Attempt> attempts(count);
                    if (count >= parallelFrom) {
                        // The claims wait on the file system's journal, and those that wait
                        // together are served together. Results keep the names' order.
                        parallel::forEachIndex(count, takeThreads, [&](std::size_t i) noexcept {
                            attempts[i] = takeOne(*inbox, containment, names[next + i]);
                        });
                    } else {
                        for (std::size_t i = 0; i < count; ++i) {
                            attempts[i] = takeOne(*inbox, containment, names[next + i]);
                            if (attempts[i].failure) break;
                        }
                    }
                    next += count;
                    for (auto& attempt : attempts) {
                        if (attempt.job) batch.add(attempt);
                    }
                    for (auto& attempt : attempts) {
                        if (attempt.skipped) report.skipped.push_back(std::move(*attempt.skipped));
                        if (attempt.failure && !failure) failure = std::move(attempt.failure);
                    }
                }
                if (!batch.empty()) {
                    try {
                        batch.flush();
                    } catch (const std::system_error& e) {
                        // Not on stable storage: not handed out, and given back.
                        report.failure = EntryProblem{batch.front().name,
                                                      "Couldn't claim the job " +
                                                          quotedName(batch.front().name) + ": " +
                                                          e.code().message(),
                                                      e.code()};
                        return report;
                    }
                    std::size_t accepted = 0;
                    try {
                        accepted = deliver(batch.jobs());
                    } catch (...) {
                        delivererFailed = std::current_exception();
                        throw;
                    }
                    batch.delivered(accepted);
                    report.delivered += std::min(accepted, batch.size());
                    if (accepted < batch.size()) return report;
                }
                if (failure) {
                    report.failure = std::move(failure);
                    return report;
                }
                batchSize = std::min(batchSize * batchGrowth, mostInABatch);
            }
            if (report.delivered >= limit) return report;
            // Ids are random: a job published during the walk may sort before where it got to.
            std::vector<std::string> listed;
            try {
                listed = inbox->list();
            } catch (...) {
                return report;
            }
            std::sort(listed.begin(), listed.end());
            names = newNames(listed, seen);
            if (names.empty()) return report;
        }
    } catch (...) {
        if (delivererFailed) std::rethrow_exception(delivererFailed);
        // Out of memory: what was delivered stands, and the rest was given back.
    }
    return report;
}

std::vector<TakenJob> HandoffStore::takePending() const noexcept {
    return takePending(std::numeric_limits<std::size_t>::max());
}

std::vector<TakenJob> HandoffStore::takePending(std::size_t limit) const noexcept {
    std::vector<TakenJob> taken;
    try {
        takePending(limit, [&](std::span<const TakenJob> batch) {
            taken.insert(taken.end(), batch.begin(), batch.end());
            return batch.size();
        });
    } catch (...) {
        // Out of memory while keeping a batch: it was given back, and the earlier ones stand.
    }
    return taken;
}

EntryOutcome HandoffStore::release(std::string_view name) const noexcept {
    EntryOutcome outcome;
    if (!layout::isPlainName(name)) return outcome;
    try {
        const std::string entry(name);
        const auto failed = [&](const std::system_error& e) {
            outcome.status = EntryOutcome::Status::failed;
            outcome.problem = EntryProblem{
                entry, "Couldn't release the job " + quotedName(entry) + ": " + e.code().message(),
                e.code()};
            return outcome;
        };
        const auto inbox = openInbox(&outcome.problem);
        if (!inbox) {
            if (outcome.problem) outcome.status = EntryOutcome::Status::failed;
            return outcome;
        }
        std::unique_ptr<Directory> dir;
        try {
            // As in examine: a link would lead to another directory's marker.
            dir = inbox->openDirectory(entry);
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory ||
                e.code() == std::errc::too_many_symbolic_link_levels ||
                e.code() == std::errc::not_a_directory) {
                return outcome;
            }
            return failed(e);
        }
        try {
            dir->removeFile(claimMarker);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) return failed(e);
            outcome.status = EntryOutcome::Status::notTaken;
        }
        if (outcome.status != EntryOutcome::Status::notTaken) {
            try {
                dir->sync();
            } catch (const std::system_error& e) {
                return failed(e);
            }
            outcome.status = EntryOutcome::Status::done;
        }
    } catch (...) {
        outcome.status = EntryOutcome::Status::failed;
    }
    return outcome;
}

std::vector<InboxEntry> HandoffStore::inspect() const noexcept {
    std::vector<InboxEntry> entries;
    try {
        const auto inbox = openInbox();
        if (!inbox) return entries;
        JobContainment containment(*fs_, this->inbox());
        std::vector<std::string> names = inbox->list();
        std::sort(names.begin(), names.end());
        entries.reserve(names.size());
        for (auto& name : names) {
            std::optional<Examined> examined = examine(*inbox, containment, name, true);
            if (!examined) continue;
            const auto modified = inbox->modificationDate(name);
            entries.push_back(
                InboxEntry{std::move(name), examined->state, modified, std::move(examined->job)});
        }
    } catch (...) {
        // Out of memory, or the inbox cannot be listed: what has been gathered so far.
    }
    return entries;
}

}  // namespace zuvo
