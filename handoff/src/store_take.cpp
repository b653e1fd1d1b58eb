#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "claim_folder.hpp"
#include "claim_marker.hpp"
#include "file_url.hpp"
#include "job_containment.hpp"
#include "layout.hpp"
#include "no_directory.hpp"
#include "parallel.hpp"
#include "posix_io.hpp"
#include "quoted_name.hpp"
#include "withdrawal.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

using Directory = FileSystem::Directory;
using State = InboxEntry::State;

const std::string claimMarker(layout::claimMarkerName);
const std::string recordName(layout::recordName);

// An inbox entry as the consumer sees it.
struct Examined {
    State state = State::unreadable;
    std::optional<HandoffJob> job;
    std::vector<std::filesystem::path> urls;  // of a pending job
    std::unique_ptr<Directory> dir;           // a pending job's directory, held open
    FileSystem::Identity identity;            // of an escaping one's directory
    std::string why;  // of an unreadable or escaping one: "its file “0/a” is missing"
    std::error_code reason;
    // What a taken job's marker says, where it can be read; whether its claim is abandoned, and
    // then the marker held open, for the job to be taken over.
    std::optional<claim_marker::Claim> claim;
    bool abandoned = false;
    std::optional<claim_marker::Seen> held;
};

std::optional<HandoffJob> recordOf(Directory& jobDir) {
    try {
        return decodeJob(jobDir.readFile(recordName, HandoffStore::maxRecordBytes));
    } catch (...) {
        return std::nullopt;  // unreadable or undecodable
    }
}

// What examine looks at beyond the state of an entry.
enum class Look {
    taking,      // an abandoned claim counts as pending, to be taken over
    inspecting,  // a taken job's record is read as well, for show
};

// Examines the job held open as `e.dir`, named `name`, as a pending one: its record, and where
// its files lead. Sets the state pending, unreadable or escaping; the directory stays open only
// for pending.
void examineJob(JobContainment& containment, const std::string& name, Examined& e);

// How the consumer treats the entry `name` of `inbox`, found by reading only through the entry
// held open, never through a link; nullopt when the entry has gone. The one classification,
// shared by taking and inspecting.
std::optional<Examined> examine(Directory& inbox, JobContainment& containment,
                                claim_marker::Verdicts& verdicts, const std::string& name,
                                Look look) {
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
    if (const FileSystem::Status marker = e.dir->status(claimMarker); marker.exists()) {
        e.state = State::taken;
        if (!marker.symlink && marker.type == FileSystem::Type::regular) {
            if (auto verdict = verdicts.judge(*e.dir, e.held)) {
                e.claim = std::move(verdict->claim);
                e.abandoned = verdict->abandoned;
            }
        }
        if (look == Look::inspecting || !e.abandoned) {
            if (look == Look::inspecting) e.job = recordOf(*e.dir);
            e.dir.reset();
            return e;
        }
    }
    examineJob(containment, name, e);
    // A take finds out by trying; a look asks the system.
    if (look == Look::inspecting && e.state == State::pending) {
        const std::error_code denied = inbox.mayWrite(name);
        if (denied == std::errc::permission_denied ||
            denied == std::errc::operation_not_permitted) {
            e.state = State::unclaimable;
            e.reason = denied;
            e.why = "it couldn't be claimed: " + denied.message();
            e.dir.reset();
        }
    }
    return e;
}

void examineJob(JobContainment& containment, const std::string& name, Examined& e) {
    std::string bytes;
    try {
        bytes = e.dir->readFile(recordName, HandoffStore::maxRecordBytes);
    } catch (const std::system_error& error) {
        e.state = State::unreadable;
        e.reason = error.code();
        e.why = "its record couldn't be read: " + e.reason.message();
        e.dir.reset();
        return;
    }
    try {
        e.job = decodeJob(bytes);
    } catch (const std::exception& error) {
        // The decoder's own sentence, without the JSON library's tags.
        e.state = State::unreadable;
        e.why = std::string("its record isn't a job: ") + error.what();
        e.dir.reset();
        return;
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
    const JobContainment::Finding finding = containment.check(name, *e.dir, e.job->files, urls);
    const auto file = [&] { return quotedName(e.job->files.at(finding.file)); };
    switch (finding.verdict) {
        case Verdict::inside:
            e.state = State::pending;
            e.urls = std::move(urls);
            return;
        case Verdict::escaping:
            e.state = State::escaping;
            e.why = "its file " + file() + " leads outside its folder";
            // Asked while the folder is held open: the one that was examined. Only its removal
            // needs it.
            e.identity = e.dir->identity();
            break;
        case Verdict::missing:
            e.state = State::unreadable;
            e.why = "its file " + file() + " is missing";
            break;
        case Verdict::notRegular:
            e.state = State::unreadable;
            e.why = "its file " + file() + " isn't a regular file";
            break;
        case Verdict::notBeneath:
            e.state = State::unreadable;
            e.why = "its file " + file() +
                    " is a symbolic link, or is reached only by a way out of its folder";
            break;
        case Verdict::unknown:
            e.state = State::unreadable;
            e.why = "its file " + file() + " couldn't be located";
            break;
    }
    e.dir.reset();
}

// Inboxes with this many entries to look at are taken from several threads.
constexpr std::size_t parallelFrom = 64;
constexpr std::size_t mostThreads = 8;
// The claims of the first batch; each batch after it holds eight times as many, up to the most,
// and a rest of the inbox smaller than two batches goes in one where it is no more than the most.
// A batch is flushed while the next one is claimed and handed out once its flush is done, so a
// consumer killed before it wrote a batch leaves that batch and the next one claimed, for release
// or purge. A take killed while it writes a batch's lines leaves the rest of that batch handed out
// unprinted: the most bounds what such a kill strands.
constexpr std::size_t firstBatch = 8;
constexpr std::size_t batchGrowth = 8;
constexpr std::size_t mostInABatch = 2048;
// A batch of at most this many claims (the first of a take) keeps their job directories and
// markers open and flushes each (a new file is on the disk once it and its directory are), so
// that the first jobs wait for their own claims alone; a larger one closes both once the job is
// claimed and flushes their file system whole, which from a few dozen on costs less than a flush
// of each.
constexpr std::size_t mostHeldOpen = 8;

// What a take spends of the process's descriptors: half of its limit, the rest left to the
// caller. A thread holds two at most (a job directory and a file in it), a claim held open two
// (its directory and its marker), and two batches are alive at once.
struct DescriptorBudget {
    std::size_t threads = 1;
    std::size_t heldOpen = 0;  // the largest batch that keeps its claims open
};

DescriptorBudget descriptorBudget() noexcept {
    const std::size_t room = posix_io::descriptorLimit() / 2;
    DescriptorBudget budget;
    budget.threads = std::clamp<std::size_t>(room / 8, 1, mostThreads);
    const std::size_t spare = room > 2 * budget.threads ? room - 2 * budget.threads : 0;
    budget.heldOpen = std::min(mostHeldOpen, spare / 4);
    return budget;
}

bool outOfDescriptors(const std::error_code& code) {
    return code == std::errc::too_many_files_open ||
           code == std::errc::too_many_files_open_in_system;
}

// What taking one entry gave: a job claimed, with its directory and marker held open where the
// batch keeps them; an entry passed over; a claim that could not be made; or nothing done for
// want of a descriptor, to be tried again.
struct Attempt {
    std::optional<TakenJob> job;
    std::shared_ptr<Directory> dir;  // shared before the claim: adding it needs no memory
    std::unique_ptr<FileSystem::File> marker;
    FileSystem::Identity identity;  // of the claimed directory
    std::optional<EntryProblem> skipped;
    std::optional<EntryProblem> failure;
    std::error_code outOfDescriptors;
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

// The same for the job directory `name` of `inbox`, closed since its claim: only while the name
// still leads to the directory claimed.
void removeMarker(Directory& inbox, const std::string& name,
                  const FileSystem::Identity& claimed) noexcept {
    try {
        const auto dir = inbox.openDirectory(name);
        if (dir->identity() == claimed) removeMarker(*dir);
    } catch (...) {
        // Gone or withdrawn, it is handed out no more; else left claimed for purge.
    }
}

// Removes the escaping job `name`, examined as the item `examined`, as finish removes a job:
// withdrawn, the withdrawal flushed, then removed, only while it is that item. False when another
// item had taken its name, which is left for the next look. Throws what failed.
bool removeEscaping(Directory& inbox, const std::string& name,
                    const FileSystem::Identity& examined) {
    using withdrawal::Withdrawal;
    Withdrawal withdrawn;
    try {
        withdrawn = withdrawal::withdraw(inbox, name, examined);
    } catch (const std::system_error& e) {
        // No room for the withdrawn name: removed where it is, which needs none.
        if (!withdrawal::outOfRoom(e.code())) throw;
        return withdrawal::removeInPlace(inbox, name, examined);
    }
    if (withdrawn.kind != Withdrawal::Kind::withdrawn) return false;
    inbox.sync();
    // What is left is out of the queue all the same, for a later purge.
    if (const std::error_code left =
            withdrawal::removeWithdrawn(inbox, withdrawn.withdrawn, examined)) {
        throw std::system_error(left);
    }
    return true;
}

// Whether a claim that failed so failed for a reason of its entry alone (a folder that the
// consumer may not write, a link, no folder), rather than of the store as a whole (a read-only or
// full file system, a failing disk): such an entry is passed over.
bool entryAlone(const std::error_code& code) {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
           code == std::errc::too_many_symbolic_link_levels || code == std::errc::not_a_directory ||
           code == std::errc::is_a_directory || code == std::errc::too_many_links ||
           code == std::errc::cross_device_link;
}

// Examines the inbox entry `name` and claims it with `marker` when it is pending, or when its
// claim is abandoned; the claimed directory and its marker stay open with `keepOpen`, and when
// the directory lies on another file system than the inbox.
Attempt takeOne(Directory& inbox, JobContainment& containment, claim_marker::Verdicts& verdicts,
                const std::string& name, BatchMarker& marker, bool keepOpen) noexcept {
    Attempt a;
    try {
        if (layout::isClaimFolder(name)) {
            ClaimFolder::removeIfLeft(inbox, name);
            return a;
        }
        std::optional<Examined> examined =
            examine(inbox, containment, verdicts, name, Look::taking);
        if (!examined) return a;  // gone
        switch (examined->state) {
            case State::staging:
            case State::taken:
            case State::unclaimable:  // only a look tells it
                return a;
            case State::unreadable:
                // The consumer's own want, not the job's fault.
                if (outOfDescriptors(examined->reason)) {
                    a.outOfDescriptors = examined->reason;
                    return a;
                }
                a.skipped = EntryProblem{name, "Skipped " + quotedName(name) + ": " + examined->why,
                                         examined->reason};
                return a;
            case State::escaping:
                try {
                    if (!removeEscaping(inbox, name, examined->identity)) return a;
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
        a.job = TakenJob{std::move(*examined->job), std::move(examined->urls), name, {}, {}, {}};
        a.dir = std::move(examined->dir);
        a.identity = a.dir->identity();
        std::string failed = "Couldn't claim the job " + quotedName(name) + ": ";
        try {
            marker.prepare();
        } catch (const std::system_error& error) {
            a.job.reset();
            a.dir.reset();
            if (outOfDescriptors(error.code())) {
                a.outOfDescriptors = error.code();
            } else {
                a.failure =
                    EntryProblem{name, std::move(failed) + error.code().message(), error.code()};
            }
            return a;
        }
        try {
            if (!examined->abandoned) {
                a.marker = marker.claim(*a.dir);
            } else if (!marker.takeOver(*a.dir, examined->held->identity)) {
                a.job.reset();
                a.dir.reset();
                return a;
            }
        } catch (const std::system_error& error) {
            a.job.reset();
            a.dir.reset();
            // The marker appeared since the test: another consumer has claimed the job. Or the
            // job has left the queue since it was read (finished or purged).
            if (error.code() == std::errc::file_exists || directoryGone(error)) return a;
            if (outOfDescriptors(error.code())) {
                a.outOfDescriptors = error.code();
            } else if (entryAlone(error.code())) {
                a.skipped = EntryProblem{name,
                                         "Skipped " + quotedName(name) +
                                             ": it couldn't be claimed: " + error.code().message(),
                                         error.code()};
            } else {
                a.failure =
                    EntryProblem{name, std::move(failed) + error.code().message(), error.code()};
            }
            return a;
        }
        // Still the job of that name: one withdrawn, or swapped for another directory or a link,
        // since it was opened is not handed out, and its marker is taken back.
        if (inbox.identityOf(name) != a.identity) {
            a.marker.reset();
            removeMarker(*a.dir);
            a.job.reset();
            a.dir.reset();
            return a;
        }
        if (!keepOpen && a.identity.device == inbox.identity().device) {
            a.marker.reset();
            a.dir.reset();
        }
        return a;
    } catch (...) {
        // Whatever went wrong with this entry before its marker, the others are still examined.
        a.job.reset();
        a.marker.reset();
        a.dir.reset();
        return a;
    }
}

// The claims of one batch, made and held until they are delivered; those that were not are given
// back when it goes away.
class Batch {
  public:
    // Its claims are made with `marker` (none for a batch that holds none).
    Batch(FileSystem& fs, const std::shared_ptr<Directory>& inbox, std::size_t capacity,
          bool keepsOpen, std::shared_ptr<BatchMarker> marker = nullptr)
        : fs_(fs),
          inbox_(*inbox),
          inboxHandle_(inbox),
          keepsOpen_(keepsOpen),
          marker_(std::move(marker)) {
        jobs_.reserve(capacity);
        dirs_.reserve(capacity);
        markers_.reserve(capacity);
        identities_.reserve(capacity);
    }
    ~Batch() { giveBack(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Takes over the claim of `attempt`; needs no memory while within the capacity.
    void add(Attempt& attempt) noexcept {
        jobs_.push_back(std::move(*attempt.job));
        dirs_.push_back(std::move(attempt.dir));
        markers_.push_back(std::move(attempt.marker));
        identities_.push_back(attempt.identity);
        attempt.job.reset();
        TakenJob& job = jobs_.back();
        job.identity = attempt.identity;
        job.directory = dirs_.back();
        job.inbox = inboxHandle_;
    }
    bool empty() const noexcept { return jobs_.empty(); }
    std::size_t size() const noexcept { return jobs_.size(); }
    bool keepsOpen() const noexcept { return keepsOpen_; }
    std::span<TakenJob> jobs() noexcept { return jobs_; }
    const TakenJob& front() const noexcept { return jobs_.front(); }

    // Flushes every claim: a claim survives a power loss once this returns.
    void flush() { flushFrom(0); }
    // The first `count` have been handed out: they are no longer given back.
    void delivered(std::size_t count) noexcept { delivered_ = std::min(count, jobs_.size()); }
    // Marks every claim handed out, flushed, just before the batch is: from then on a claim
    // whose take has gone stays claimed for its consumer. The system's reason when it failed.
    std::optional<std::error_code> handOut() noexcept {
        try {
            if (marker_) {
                marker_->handOut();
                if (FileSystem::File* file = marker_->file()) file->sync();
            }
            return std::nullopt;
        } catch (const std::system_error& e) {
            return e.code();
        } catch (...) {
            return std::make_error_code(std::errc::not_enough_memory);
        }
    }

  private:
    // Flushes the claims from `first` on: those closed since with their file system, which holds
    // the inbox, and those still open one by one where that flush does not cover them.
    void flushFrom(std::size_t first) {
        const auto device = inbox_.identity().device;
        const bool whole = std::any_of(dirs_.begin() + static_cast<std::ptrdiff_t>(first),
                                       dirs_.end(), [](const auto& dir) { return !dir; });
        std::vector<FileSystem::Handle*> each;
        for (std::size_t i = first; i < dirs_.size(); ++i) {
            if (dirs_[i] && (!whole || dirs_[i]->identity().device != device)) {
                each.push_back(dirs_[i].get());
                if (markers_[i]) each.push_back(markers_[i].get());
            }
        }
        // The shared marker, once, where its file system is not flushed whole.
        if (FileSystem::File* shared = marker_ ? marker_->file() : nullptr; shared && !whole) {
            each.push_back(shared);
        }
        if (whole) inbox_.syncFileSystem();
        if (!each.empty()) fs_.syncAll(each);
    }

    // Removes the markers of the jobs not delivered, and flushes their removal as far as it can.
    void giveBack() noexcept {
        if (delivered_ == jobs_.size()) return;
        for (std::size_t i = delivered_; i < jobs_.size(); ++i) {
            markers_[i].reset();  // a removal needs only its directory flushed
            if (dirs_[i]) {
                removeMarker(*dirs_[i]);
            } else {
                removeMarker(inbox_, jobs_[i].name, identities_[i]);
            }
        }
        try {
            flushFrom(delivered_);
        } catch (...) {
            // Given back all the same; after a power loss such a job may stay claimed for purge.
        }
    }

    FileSystem& fs_;
    Directory& inbox_;
    const std::shared_ptr<Directory> inboxHandle_;
    const bool keepsOpen_;
    const std::shared_ptr<BatchMarker> marker_;
    std::vector<TakenJob> jobs_;
    std::vector<std::shared_ptr<Directory>> dirs_;            // null: closed since it was claimed
    std::vector<std::unique_ptr<FileSystem::File>> markers_;  // open where the directory is
    std::vector<FileSystem::Identity> identities_;
    std::size_t delivered_ = 0;
};

// The flush of a batch, on a thread of its own so that the next batch is claimed meanwhile (on
// the caller's where no thread can be started). Waited for when it goes away.
class Flush {
  public:
    explicit Flush(Batch& batch) : batch_(batch) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            run();
        }
    }
    ~Flush() { wait(); }
    Flush(const Flush&) = delete;
    Flush& operator=(const Flush&) = delete;

    // Waits for it: the system's reason when it failed.
    std::optional<std::error_code> result() {
        wait();
        return error_;
    }

  private:
    void run() noexcept {
        try {
            batch_.flush();
        } catch (const std::system_error& e) {
            error_ = e.code();
        } catch (...) {
            error_ = std::make_error_code(std::errc::not_enough_memory);
        }
    }
    void wait() noexcept {
        if (thread_.joinable()) thread_.join();
    }

    Batch& batch_;
    std::optional<std::error_code> error_;
    std::thread thread_;
};

// One take's claiming: entries examined in order, from several threads where there are many, on
// what it may spend of descriptors.
class Claimer {
  public:
    // The claims hold `line`, their files made in `folder`.
    Claimer(FileSystem& fs, const std::shared_ptr<Directory>& inbox, JobContainment& containment,
            TakeReport& report, ClaimFolder& folder, std::string line)
        : fs_(fs),
          inbox_(*inbox),
          inboxHandle_(inbox),
          containment_(containment),
          report_(report),
          folder_(folder),
          line_(std::move(line)) {}

    // Claims up to `wanted` jobs from names[next] on into a new batch, and moves `next` past the
    // entries it looked at. It stops at a claim that could not be made (TakeReport::failure);
    // and where descriptors run out, before that entry: it is tried again one at a time, with
    // no directory held open, and fails the take when even that finds none while
    // `othersHeldOpen` is false.
    std::unique_ptr<Batch> claim(const std::vector<std::string>& names, std::size_t& next,
                                 std::size_t wanted, bool othersHeldOpen) {
        // Room for every claim of the batch, made before the first: a claimed job is never
        // dropped for want of memory.
        const bool keepOpen = !short_ && wanted <= budget_.heldOpen;
        const auto marker = std::make_shared<BatchMarker>(
            folder_, line_, claim_marker::handedOutLine(std::chrono::system_clock::now()));
        auto batch = std::make_unique<Batch>(fs_, inboxHandle_, wanted, keepOpen, marker);
        while (batch->size() < wanted && next < names.size() && !report_.failure) {
            // As many entries as claims are wanted: none is claimed beyond the limit.
            const std::size_t count = std::min(wanted - batch->size(), names.size() - next);
            std::vector<Attempt> attempts(count);
            // Claims past a want of descriptors.
            Batch after(fs_, inboxHandle_, count, keepOpen, marker);
            const auto attempt = [&](std::size_t i) noexcept {
                attempts[i] =
                    takeOne(inbox_, containment_, verdicts_, names[next + i], *marker, keepOpen);
            };
            if (count >= parallelFrom && !short_ && budget_.threads > 1) {
                // The claims wait on the file system, and those that wait together are served
                // together. Results keep the names' order.
                parallel::forEachIndex(count, budget_.threads, attempt);
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    attempt(i);
                    if (attempts[i].failure || attempts[i].outOfDescriptors) break;
                }
            }
            // In order up to the first that found no descriptor; claims past it are given back
            // and looked at again with it.
            std::size_t done = 0;
            while (done < count && !attempts[done].outOfDescriptors) ++done;
            for (std::size_t i = 0; i < count; ++i) {
                if (attempts[i].job) (i < done ? *batch : after).add(attempts[i]);
            }
            for (std::size_t i = 0; i < count; ++i) {
                Attempt& a = attempts[i];
                if (a.skipped) note(std::move(*a.skipped));
                if (a.failure && i < done && !report_.failure) {
                    report_.failure = std::move(a.failure);
                }
            }
            next += done;
            if (done == count) continue;
            const std::error_code why = attempts[done].outOfDescriptors;
            if (short_ && batch->empty() && !othersHeldOpen) {
                report_.failure = EntryProblem{
                    names[next],
                    "Couldn't claim the job " + quotedName(names[next]) + ": " + why.message(),
                    why};
            }
            short_ = true;
            break;
        }
        // No more claims are made with it.
        marker->unname();
        return batch;
    }

  private:
    // Each entry passed over is reported once, however often it is looked at.
    void note(EntryProblem problem) {
        if (reported_.insert(problem.name).second) report_.skipped.push_back(std::move(problem));
    }

    FileSystem& fs_;
    Directory& inbox_;
    const std::shared_ptr<Directory> inboxHandle_;
    JobContainment& containment_;
    TakeReport& report_;
    ClaimFolder& folder_;
    const std::string line_;
    claim_marker::Verdicts verdicts_;  // of the markers met in this take
    const DescriptorBudget budget_ = descriptorBudget();
    bool short_ = false;  // descriptors ran out: one entry at a time, none held open
    std::set<std::string> reported_;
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

// The names of the inbox's entries in ascending byte order; nullopt, with the take's failure
// set, when it cannot be listed. std::string compares as unsigned bytes, and the byte order of
// UTF-8 is code-point order.
std::optional<std::vector<std::string>> sortedEntries(Directory& inbox, TakeReport& report) {
    try {
        std::vector<std::string> names = inbox.list();
        std::sort(names.begin(), names.end());
        return names;
    } catch (const std::system_error& e) {
        report.failure = EntryProblem{"", e.what(), e.code()};
        return std::nullopt;
    }
}

// Hands a batch on; how many of its jobs were taken, each moved from or not as it likes.
using Hand = std::function<std::size_t(std::span<TakenJob> batch)>;

// takePending(limit, deliver, consumer) on the inbox held open as `inboxHandle`, named
// `inboxPath`.
TakeReport take(FileSystem& fs, const std::shared_ptr<Directory>& inboxHandle,
                const std::filesystem::path& inboxPath, std::size_t limit,
                std::string_view consumer, const Hand& hand) {
    TakeReport report;
    Directory& inbox = *inboxHandle;
    if (!consumer.empty() && !claim_marker::validConsumer(consumer)) {
        report.failure = EntryProblem{"",
                                      "The consumer name " + quotedName(consumer) +
                                          " isn't one line of text of at most 255 bytes",
                                      std::make_error_code(std::errc::invalid_argument)};
        return report;
    }
    // Before the claims, and so gone after them: it holds their files.
    ClaimFolder folder(inbox);
    JobContainment containment(fs, inboxPath);
    std::optional<std::vector<std::string>> entries = sortedEntries(inbox, report);
    if (!entries) return report;
    std::vector<std::string> names = std::move(*entries);
    std::vector<std::string> seen = names;
    Claimer claimer(fs, inboxHandle, containment, report, folder,
                    claim_marker::claimLine(consumer, std::chrono::system_clock::now(),
                                            process_identity::current()));

    std::size_t batchSize = firstBatch;
    for (;;) {
        std::size_t next = 0;
        // How many claims the next batch wants, with `claimed` not yet delivered.
        const auto wanted = [&](std::size_t claimed) {
            const std::size_t rest = names.size() - next;
            const std::size_t size = rest < 2 * batchSize ? rest : batchSize;
            return std::min(limit - report.delivered - claimed, std::min(size, mostInABatch));
        };
        // The batch handed out next, and its flush (which goes away first).
        std::unique_ptr<Batch> current = claimer.claim(names, next, wanted(0), false);
        std::unique_ptr<Flush> currentFlush;
        for (;;) {
            if (current->empty()) {
                if (report.failure || next >= names.size() || report.delivered >= limit) break;
                current = claimer.claim(names, next, wanted(0), false);
                continue;
            }
            if (!currentFlush) currentFlush = std::make_unique<Flush>(*current);
            batchSize = std::min(batchSize * batchGrowth, mostInABatch);
            std::unique_ptr<Batch> following =
                !report.failure && next < names.size() && report.delivered + current->size() < limit
                    ? claimer.claim(names, next, wanted(current->size()), current->keepsOpen())
                    : std::make_unique<Batch>(fs, inboxHandle, 0, false);
            std::unique_ptr<Flush> followingFlush;
            if (const auto error = currentFlush->result()) {
                // Not on stable storage: not handed out, and given back.
                report.failure =
                    EntryProblem{current->front().name,
                                 "Couldn't claim the job " + quotedName(current->front().name) +
                                     ": " + error->message(),
                                 *error};
                return report;
            }
            if (!following->empty()) followingFlush = std::make_unique<Flush>(*following);
            if (const auto error = current->handOut()) {
                report.failure =
                    EntryProblem{current->front().name,
                                 "Couldn't claim the job " + quotedName(current->front().name) +
                                     ": " + error->message(),
                                 *error};
                return report;
            }
            const std::size_t accepted = hand(current->jobs());
            current->delivered(accepted);
            report.delivered += std::min(accepted, current->size());
            if (accepted < current->size()) return report;
            currentFlush = std::move(followingFlush);
            current = std::move(following);
        }
        if (report.failure || report.delivered >= limit) return report;
        // Ids are random: a job published during the walk may sort before where it got to.
        std::vector<std::string> listed;
        try {
            listed = inbox.list();
        } catch (...) {
            return report;
        }
        std::sort(listed.begin(), listed.end());
        names = newNames(listed, seen);
        if (names.empty()) return report;
    }
}

// Claimed jobs handed on in batches of at most this many.
constexpr std::size_t claimedBatch = 256;

// claimed(consumer, deliver) on the inbox held open as `inboxHandle`, named `inboxPath`.
TakeReport resume(FileSystem& fs, const std::shared_ptr<Directory>& inboxHandle,
                  const std::filesystem::path& inboxPath, std::string_view consumer,
                  const Hand& hand) {
    TakeReport report;
    Directory& inbox = *inboxHandle;
    if (!claim_marker::validConsumer(consumer)) return report;  // names no one's claims
    JobContainment containment(fs, inboxPath);
    const std::optional<std::vector<std::string>> names = sortedEntries(inbox, report);
    if (!names) return report;
    std::vector<TakenJob> batch;
    const auto handOn = [&] {
        const std::size_t accepted = hand(batch);
        report.delivered += std::min(accepted, batch.size());
        const bool all = accepted >= batch.size();
        batch.clear();
        return all;
    };
    for (const auto& name : *names) {
        if (layout::isStaging(name)) continue;
        std::optional<Examined> e;
        std::error_code failure;
        try {
            e.emplace();
            e->dir = inbox.openDirectory(name);
            e->held = claim_marker::read(*e->dir, &failure);
        } catch (const std::system_error& error) {
            // Gone, a link, no directory: no claim of anyone's.
            const std::error_code code = error.code();
            if (code != std::errc::no_such_file_or_directory &&
                code != std::errc::too_many_symbolic_link_levels &&
                code != std::errc::not_a_directory) {
                failure = code;
            }
        }
        if (failure) {
            // Perhaps one of the consumer's: said, so that it is not passed over unseen.
            report.skipped.push_back(
                EntryProblem{name,
                             "Skipped " + quotedName(name) +
                                 ": its claim couldn't be read: " + failure.message(),
                             failure});
            continue;
        }
        if (!e->dir) continue;
        if (!e->held || !e->held->claim.handedOut || e->held->claim.consumer != consumer) {
            continue;
        }
        examineJob(containment, name, *e);
        if (e->state != State::pending) {
            report.skipped.push_back(
                EntryProblem{name, "Skipped " + quotedName(name) + ": " + e->why, e->reason});
            continue;
        }
        batch.push_back(TakenJob{std::move(*e->job), std::move(e->urls), name, e->dir->identity(),
                                 nullptr, inboxHandle});
        if (batch.size() == claimedBatch && !handOn()) return report;
    }
    if (!batch.empty()) handOn();
    return report;
}

// Runs `walk` on the inbox with the caller's `deliver`: what it throws is thrown once the walk
// has ended; running out of memory ends it with what was delivered so far.
template <typename Walk>
TakeReport handingTo(const HandoffStore::Deliver& deliver, std::optional<EntryProblem>& failure,
                     const Walk& walk) {
    TakeReport report;
    std::exception_ptr delivererFailed;
    try {
        report = walk([&](std::span<TakenJob> batch) {
            try {
                return deliver(batch);
            } catch (...) {
                delivererFailed = std::current_exception();
                throw;
            }
        });
    } catch (...) {
        if (delivererFailed) std::rethrow_exception(delivererFailed);
        // Out of memory: what was delivered stands, and the rest was given back.
    }
    if (!report.failure && failure) report.failure = std::move(failure);
    return report;
}

// A Hand that keeps every batch in `kept`.
Hand keeping(std::vector<TakenJob>& kept) {
    return [&kept](std::span<TakenJob> batch) {
        // Room first: once it is there, moving the batch in cannot fail half way.
        kept.reserve(kept.size() + batch.size());
        std::move(batch.begin(), batch.end(), std::back_inserter(kept));
        return batch.size();
    };
}

}  // namespace

std::shared_ptr<FileSystem::Directory> TakenJob::folder() const {
    if (directory) return directory;
    if (!inbox) throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor));
    std::shared_ptr<FileSystem::Directory> dir = inbox->openDirectory(name);
    if (dir->identity() != identity) {
        throw std::system_error(ESTALE, std::generic_category(),
                                "Couldn't open the job " + quotedName(name) +
                                    ": its folder isn't the one that was claimed");
    }
    return dir;
}

std::unique_ptr<FileSystem::Input> TakenJob::openFile(std::size_t index) const {
    // As the take located it.
    const std::string& file = job.files.at(index);
    const auto below = layout::inJob(file);
    if (!below) {
        throw std::system_error(
            std::make_error_code(std::errc::cross_device_link),
            "Couldn't open " + quotedName(file) + ": it leads outside its folder");
    }
    return folder()->openFile(*below);
}

TakeReport HandoffStore::takePending(std::size_t limit, const Deliver& deliver,
                                     std::string_view consumer) const {
    std::optional<EntryProblem> failure;
    const std::shared_ptr<Directory> inbox = openInbox(&failure);
    return handingTo(deliver, failure, [&](const Hand& hand) {
        return inbox ? take(*fs_, inbox, this->inbox(), limit, consumer, hand) : TakeReport{};
    });
}

TakeReport HandoffStore::takePending(std::size_t limit, const Deliver& deliver) const {
    return takePending(limit, deliver, std::string_view());
}

std::vector<TakenJob> HandoffStore::takePending() const noexcept {
    return takePending(std::numeric_limits<std::size_t>::max(), std::string_view());
}

std::vector<TakenJob> HandoffStore::takePending(std::size_t limit) const noexcept {
    return takePending(limit, std::string_view());
}

std::vector<TakenJob> HandoffStore::takePending(std::size_t limit,
                                                std::string_view consumer) const noexcept {
    std::vector<TakenJob> taken;
    try {
        const std::shared_ptr<Directory> inbox = openInbox();
        if (inbox) take(*fs_, inbox, this->inbox(), limit, consumer, keeping(taken));
    } catch (...) {
        // Out of memory while keeping a batch: it was given back, and the earlier ones stand.
    }
    return taken;
}

TakeReport HandoffStore::claimed(std::string_view consumer, const Deliver& deliver) const {
    std::optional<EntryProblem> failure;
    const std::shared_ptr<Directory> inbox = openInbox(&failure);
    return handingTo(deliver, failure, [&](const Hand& hand) {
        return inbox ? resume(*fs_, inbox, this->inbox(), consumer, hand) : TakeReport{};
    });
}

std::vector<TakenJob> HandoffStore::claimed(std::string_view consumer) const noexcept {
    std::vector<TakenJob> jobs;
    try {
        const std::shared_ptr<Directory> inbox = openInbox();
        if (inbox) resume(*fs_, inbox, this->inbox(), consumer, keeping(jobs));
    } catch (...) {
        // Out of memory: those gathered so far.
    }
    return jobs;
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
            if (noDirectoryThere(e.code())) return outcome;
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
                // Consumers that wait for jobs hear of the job in the inbox's events; the date
                // is the removal's already. Only a wake-up: the release stands without it.
                dir->touch();
            } catch (...) {
            }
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
        claim_marker::Verdicts verdicts;
        std::vector<std::string> names = inbox->list();
        std::sort(names.begin(), names.end());
        // Each entry looked at on its own, a large inbox from a few threads as a take does.
        std::vector<std::optional<InboxEntry>> found(names.size());
        std::atomic<std::size_t> firstFailed{names.size()};
        const auto look = [&](std::size_t i) noexcept {
            try {
                std::optional<Examined> examined =
                    examine(*inbox, containment, verdicts, names[i], Look::inspecting);
                if (!examined) return;
                const auto modified = inbox->modificationDate(names[i]);
                std::optional<ClaimInfo> claim;
                if (const auto& said = examined->claim) {
                    claim = ClaimInfo{said->consumer, said->claimedAt, said->handedOut,
                                      examined->abandoned};
                }
                found[i] = InboxEntry{
                    std::move(names[i]),      examined->state,  modified,
                    std::move(examined->job), std::move(claim), std::move(examined->why)};
            } catch (...) {
                // Out of memory: what comes before it is told.
                for (std::size_t first = firstFailed.load();
                     i < first && !firstFailed.compare_exchange_weak(first, i);) {
                }
            }
        };
        const std::size_t threads = names.size() >= parallelFrom ? descriptorBudget().threads : 1;
        parallel::forEachIndex(names.size(), threads, look);
        entries.reserve(names.size());
        for (std::size_t i = 0; i < firstFailed.load(); ++i) {
            if (found[i]) entries.push_back(std::move(*found[i]));
        }
    } catch (...) {
        // Out of memory, or the inbox cannot be listed: what has been gathered so far.
    }
    return entries;
}

}  // namespace zuvo
