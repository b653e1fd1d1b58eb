#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/export.hpp"
#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo {

// A job handed to the consumer, with the absolute locations of its files and the name of its
// directory in the inbox, which release and finish take. `job` is as recorded: its id may
// differ from `name` in a record that was not written by submit.
//
// A consumer that must not be redirected by whoever else may write in the inbox reads the
// files through openFile, never by their locations: a process that can rename in the inbox can
// swap the job's directory for another once the job has been handed out.
struct ZUVO_HANDOFF_API TakenJob {
    HandoffJob job;
    std::vector<std::filesystem::path> urls;
    std::string name;
    // The claimed directory: its identity; the directory itself where the take kept it open (a
    // batch of a few jobs, a directory on another file system than the inbox), else null; and
    // the inbox it was found in, held open.
    FileSystem::Identity identity;
    std::shared_ptr<FileSystem::Directory> directory;
    std::shared_ptr<FileSystem::Directory> inbox;

    // The claimed directory: `directory`, else the inbox entry `name` opened anew, never
    // through a link, and only while it is the directory claimed (else it fails with ESTALE).
    // Throws std::system_error.
    std::shared_ptr<FileSystem::Directory> folder() const;
    // The job's file number `index` (of job.files) opened for reading beneath folder(), as
    // Directory::openFile opens it: nothing outside the job's directory is read through it.
    // Throws std::system_error, std::out_of_range for an index past the job's files.
    std::unique_ptr<FileSystem::Input> openFile(std::size_t index) const;
};

// Who holds a taken job, as its claim marker says.
struct ZUVO_HANDOFF_API ClaimInfo {
    std::string consumer;                // empty: none named
    std::optional<Timestamp> claimedAt;  // when the marker says it was claimed
    bool handedOut = false;              // handed out to its consumer
    // Never handed out, by a take of this machine that has gone: the next take takes it over.
    bool abandoned = false;
};

// How far a submission has come, as its progress callback is told.
struct ZUVO_HANDOFF_API SubmitProgress {
    // Bytes of the files' content copied so far, of all that the submission copies: the files
    // once, and once more for each job that has to copy them where the file system refuses to
    // link one job's copies into the next (the total grows when that is found).
    std::uint64_t bytesCopied = 0;
    std::uint64_t bytesTotal = 0;
    // The index, in the list of devices, of the device whose job is being prepared.
    std::size_t device = 0;
};

// What a submission to several devices did: each device has its job, or the first one without
// says why, and so do those after it.
struct ZUVO_HANDOFF_API SubmitReport {
    // The jobs queued, one for each device from the front of the list, in its order.
    std::vector<HandoffJob> jobs;
    // Why the device after them (and every later one) has no job: a HandoffError (cancelled
    // once a stop came in time) or the file-system failure, as the single submit throws them.
    // Null when every device has its job.
    std::exception_ptr failure;
};

// The device list as readDeviceList finds it.
struct ZUVO_HANDOFF_API DeviceList {
    enum class State {
        read,        // read and decoded: `devices`, perhaps none
        missing,     // there is no device list (perhaps no root either)
        unreadable,  // there is one, but it cannot be read or decoded
    };

    State state = State::missing;
    std::vector<HandoffDevice> devices;  // in file order; empty unless read
};

// One entry of the inbox as takePending would see it, read without changing anything.
struct ZUVO_HANDOFF_API InboxEntry {
    enum class State {
        staging,      // being written or being removed: never taken
        pending,      // takePending would claim and return it
        taken,        // claimed already
        unreadable,   // no record that reads and decodes, a file of the job that is missing or
                      // no regular file, or no job directory (a link, a stray file)
        escaping,     // a file path leaves the job directory: takePending would delete it
        unclaimable,  // a job that this process may not claim (a folder it may not write in, such
                      // as another user's): takePending would pass it over
    };

    std::string name;
    State state;
    std::optional<Timestamp> modified;  // the entry's own modification date, when known
    std::optional<HandoffJob> job;      // the record, where it reads and decodes; a staging
                                        // directory's or a link's is never read
    std::optional<ClaimInfo> claim;     // a taken job's, where its marker can be read
    // Why an unreadable, escaping or unclaimable entry is so: "its file “0/a” is missing".
    std::string problem;
};

// An inbox entry that an operation left as it was, or could not handle as it meant to.
struct ZUVO_HANDOFF_API EntryProblem {
    std::string name;      // the entry's name in the inbox
    std::string sentence;  // for a person: "Couldn't claim the job “x”: Read-only file system"
    std::error_code reason;  // the system's reason; empty for a record that does not decode
};

// What takePending(limit, deliver) did.
struct ZUVO_HANDOFF_API TakeReport {
    std::size_t delivered = 0;  // jobs that deliver accepted
    // Why the take stopped before it had taken all it could: a claim that could not be made
    // and flushed, or an inbox that exists but could not be read. Nothing beyond the jobs
    // delivered is left claimed by it.
    std::optional<EntryProblem> failure;
    // Entries passed over, each once: unreadable or undecodable ones (left as they are) and
    // escaping ones (deleted).
    std::vector<EntryProblem> skipped;
};

// What finish or release found and did with one named entry.
struct ZUVO_HANDOFF_API EntryOutcome {
    enum class Status {
        done,      // finish: removed; release: the claim given back
        absent,    // no job of that name in the inbox (or a name that cannot be one)
        notTaken,  // release: the job had no claim, and stays pending
        failed,    // see problem
    };
    Status status = Status::absent;
    std::optional<EntryProblem> problem;  // with failed
};

// The file-based hand-off store below one root directory. A small value: copies with the same
// root are interchangeable, and the directory tree is its whole state: the paired devices, and
// an inbox of jobs, each a record with a copy of each of its files.
//
// A published job is delivered whole and once: it is claimed by creating its marker (which only
// one consumer can do) through its directory held open, the claim is flushed before the job is
// handed out, and a job leaves the queue by first being renamed to a name that consumers skip,
// then removed. No operation follows a symbolic link at `inbox` or at an entry of it: such an
// inbox counts as none.
//
// Threads: any operation may run on any thread, concurrently with any other, in this process or
// others; the value holds no state besides its root and its FileSystem.
class ZUVO_HANDOFF_API HandoffStore {
  public:
    static constexpr std::size_t maxFiles = 100;
    // The largest job record and device list that are read; larger files are not read at all,
    // so that a hostile one (a sparse file of any size) costs no memory. A record of 100 files
    // with the longest names takes under 200 KiB, leaving room for a long text; a device list
    // of 16 MiB holds over 100,000 devices.
    static constexpr std::size_t maxRecordBytes = std::size_t(1) << 20;
    static constexpr std::size_t maxDeviceListBytes = std::size_t(16) << 20;

    // `root` is used exactly as supplied. `fileSystem` defaults to the real one.
    explicit HandoffStore(std::filesystem::path root,
                          std::shared_ptr<FileSystem> fileSystem = systemFileSystem());

    const std::filesystem::path& root() const noexcept { return root_; }
    // Where the inbox is: the directory "inbox" below the root.
    std::filesystem::path inboxPath() const;

    // Replaces the device list whole, atomically; creates root when missing. A list whose
    // encoding exceeds maxDeviceListBytes is refused (std::errc::file_too_large), one with a
    // text that is not valid UTF-8 too (HandoffError invalidUtf8).
    void writeDevices(const std::vector<HandoffDevice>& devices) const;
    // The device list in file order; empty when it is missing or cannot be read. Never throws.
    std::vector<HandoffDevice> readDevices() const noexcept;
    // The same, telling a missing list from one that cannot be read. Never throws.
    DeviceList readDeviceList() const noexcept;

    // Queues one job with a copy of each file, for the device `to`. Throws HandoffError (also
    // invalidUtf8 for a `to` that is not valid UTF-8) or the file-system failure that stopped it
    // (std::errc::file_too_large for a record over maxRecordBytes); a failed submission leaves
    // no job behind. A failure of the store's own folders names the inbox and its path, not the
    // folder inside it.
    //
    // Once `stop` is requested, the submission gives up between the copies, inside a long one
    // and before it publishes the job: it throws HandoffError::cancelled and leaves nothing of
    // the job. A stop that comes too late for that, while the job is being published, is
    // ignored: the job is returned, queued.
    HandoffJob submit(const std::vector<std::filesystem::path>& urls, const std::string& to,
                      std::stop_token stop = {}) const;
    HandoffJob submit(std::initializer_list<std::filesystem::path> urls,
                      const std::string& to) const {
        return submit(std::vector<std::filesystem::path>(urls), to);
    }
    // Queues one job holding `text`, for the device `to`.
    HandoffJob submit(const std::string& text, const std::string& to) const;

    // Told how far a submission has come: before the first copy, after each piece of one (of at
    // most 16 MiB) and at its end, and as each device's job is begun; on the submitting thread.
    // What it throws is dropped.
    using Progress = std::function<void(const SubmitProgress&)>;

    // Queues one job for each of `devices`, in their order, each its own whole job as submit
    // makes it for one device: the files are copied (or cloned) once, into the first job, and
    // the other jobs get further names of those copies (hard links) where the file system has
    // them, else copies of their own. A consumer must therefore not change a job's files in
    // place. Jobs are published as they are made whole, several at once: a failure leaves the
    // jobs published before it queued, and the report says which (those from the front) and
    // why the rest have none; a failure of the store's own folders names the inbox as submit's
    // does. A stop gives up as submit does: what is not published yet is left out, whole jobs
    // that were being published stay queued. Never throws.
    SubmitReport submit(const std::vector<std::filesystem::path>& urls,
                        const std::vector<std::string>& devices, std::stop_token stop = {},
                        const Progress& progress = {}) const noexcept;
    // The same with `text` for each device.
    SubmitReport submit(const std::string& text,
                        const std::vector<std::string>& devices) const noexcept;

    // Hands out claimed jobs in batches: `deliver` gets each batch, in ascending order of
    // directory name, with the claims on stable storage, and returns how many of the batch, from
    // its front, it delivered. Fewer than the batch stops the take: the claims of the rest are
    // given back, and nothing more is claimed.
    using Deliver = std::function<std::size_t(std::span<const TakenJob> batch)>;

    // Claims and their owners. A take may name its consumer (one line of UTF-8 of 1 to 255
    // bytes); each claim's marker holds that name, the time and the claiming process from the
    // moment it exists. A claim is handed out once its batch goes to `deliver` (or is returned):
    // it is marked so, flushed, just before. A claim that a take made but never handed out, by a
    // process of this machine that has gone since (killed, or the machine restarted), is
    // abandoned: the next take takes it over, so that it is delivered all the same. A handed-out
    // claim stays its consumer's until it is finished, released or purged: a consumer that
    // restarts finds its own with claimed(consumer), resumes or releases them, then takes.

    // Claims published jobs that no one has taken yet, at most `limit`, and hands them to
    // `deliver`, walking the inbox once: it is listed and sorted once, and listed again at the
    // end for jobs published meanwhile, until a listing finds no new one. A job whose claim
    // cannot be made and flushed is not handed out: it stays pending and the take stops there
    // (TakeReport::failure). Running out of descriptors is no fault of a job: the take goes on
    // with fewer held open, and fails so only where it cannot open even one job's. Throws only
    // what `deliver` throws, once the claims of that batch are given back.
    // Abandoned claims are taken over as pending jobs. A `consumer` that cannot name one fails
    // the take before anything is claimed.
    TakeReport takePending(std::size_t limit, const Deliver& deliver,
                           std::string_view consumer) const;
    // The same, naming no consumer.
    TakeReport takePending(std::size_t limit, const Deliver& deliver) const;
    // Claims and returns every published job that no one has taken yet, in ascending order of
    // directory name; the claims are on stable storage when it returns. Never throws.
    std::vector<TakenJob> takePending() const noexcept;
    // The same, claiming at most `limit` jobs: the first ones in that order; for `consumer`.
    std::vector<TakenJob> takePending(std::size_t limit) const noexcept;
    std::vector<TakenJob> takePending(std::size_t limit, std::string_view consumer) const noexcept;
    // Hands `deliver` the claims of `consumer` that were handed out and are still there, in
    // batches as takePending does and in the same order, read as a take reads them (an
    // unreadable or escaping job is passed over, reported, and left): what a consumer that
    // restarts resumes or gives back. Claims that a take is still handing out, and abandoned
    // ones, are not among them. Changes nothing; a batch that `deliver` takes fewer of stops it.
    // Throws only what `deliver` throws.
    TakeReport claimed(std::string_view consumer, const Deliver& deliver) const;
    // The same, as a list. Never throws.
    std::vector<TakenJob> claimed(std::string_view consumer) const noexcept;
    // Dates the claim of the job named `name` anew, flushed: a purge of taken jobs counts its
    // age from now, so that a consumer whose delivery may outlast a purge's age renews it in
    // time. notTaken for a job without a claim; absent for no job of that name (finished, or
    // withdrawn by a purge before the renewal). Never throws.
    EntryOutcome renew(std::string_view name) const noexcept;
    // Gives back a claim: removes the claim marker of the job directory named `name`, flushed,
    // so that the job is pending again. Names that finish refuses, and an entry that is a
    // symbolic link, are absent. Never throws.
    EntryOutcome release(std::string_view name) const noexcept;
    // Copies the files of the taken job named `name` into the existing directory `into`, each
    // under its path in the job (INDEX/FILENAME), as a consumer delivers through the job's
    // folder: each is opened beneath the folder, never through a link that leaves it, so that
    // nothing outside the job is copied, whoever else may write in the inbox. A clone where the
    // file system can; what it copied and made is on stable storage when it returns. notTaken for
    // a job without a claim; absent for no job of that name; failed, with the reason, when a file
    // cannot be read or copied, or something is in the way in `into`: then nothing it made there
    // is left. Never throws.
    EntryOutcome exportJob(std::string_view name, const std::filesystem::path& into) const noexcept;
    // Gives back every claim handed out to `consumer`, as release does (those that claimed
    // passes over as unreadable too); the entries it could not release, each once. Never throws.
    std::vector<EntryProblem> releaseAll(std::string_view consumer) const noexcept;
    // Removes the inbox entry named `name`: withdrawn in one step, then removed. Never throws.
    EntryOutcome finish(std::string_view name) const noexcept;

    // Which entries purge may remove.
    enum class PurgeScope {
        everything,
        taken,  // jobs with a claim marker, and what is left of removals cut short
    };
    // Removes every inbox entry in `scope` whose own modification date lies more than
    // `olderThan` seconds before `now`, except staging directories that a live writer holds
    // and jobs claimed or renewed since their date was read (a claim, a renewal, dates a job
    // anew). A claim's owner makes no difference: only its date counts. Returns the entries it
    // could not remove, each once. Never throws.
    std::vector<EntryProblem> purge(double olderThan, Timestamp now,
                                    PurgeScope scope = PurgeScope::everything) const noexcept;

    // Every inbox entry in ascending order of name, classified exactly as takePending would
    // classify it at this moment; reads only. No inbox, or one that cannot be listed, gives no
    // entries. Never throws.
    std::vector<InboxEntry> inspect() const noexcept;

    // What is at root/inbox, seen without following a link there.
    enum class InboxKind { none, directory, symbolicLink, other };
    InboxKind inboxKind() const noexcept;

    // Whether the root looks like a store: `store` when it holds a device list, or an inbox
    // entry of the store's own shapes (a job id, a staging or withdrawn name, a directory
    // holding a job record); `empty` when it holds neither and its inbox holds nothing either
    // (no removal could touch anything there); `foreign` otherwise; `unknown` when the inbox is
    // there but cannot be read. `names` are entries the caller means to act on: one of the
    // store's shapes that exists answers at once. Never throws.
    enum class RootKind { store, empty, foreign, unknown };
    RootKind rootKind(std::span<const std::string> names = {}) const noexcept;

  private:
    ZUVO_HANDOFF_LOCAL std::filesystem::path inbox() const;
    // The inbox held open, never through a link; nullptr when there is none (or a link, or no
    // directory), and `failure` set when one is there but cannot be opened.
    ZUVO_HANDOFF_LOCAL std::unique_ptr<FileSystem::Directory> openInbox(
        std::optional<EntryProblem>* failure = nullptr) const noexcept;
    // The inbox held open, as by openInbox, with its entries in `names`; nullptr when it cannot
    // be opened or listed, and then why in `problems` where there is a why.
    ZUVO_HANDOFF_LOCAL std::unique_ptr<FileSystem::Directory> openListedInbox(
        std::vector<std::string>& names, std::vector<EntryProblem>& problems) const;
    // The inbox held open for a new job, made first where it is missing; a link there is
    // refused, with too_many_symbolic_link_levels.
    ZUVO_HANDOFF_LOCAL std::unique_ptr<FileSystem::Directory> openInboxToWrite() const;
    // Creates `dir` and its missing parents, and flushes the entry of each that it made.
    ZUVO_HANDOFF_LOCAL void createDirectoriesDurably(const std::filesystem::path& dir) const;

    std::filesystem::path root_;
    std::shared_ptr<FileSystem> fs_;
};

}  // namespace zuvo
