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
struct ZUVO_HANDOFF_API TakenJob {
    HandoffJob job;
    std::vector<std::filesystem::path> urls;
    std::string name;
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
        staging,     // being written or being removed: never taken
        pending,     // takePending would claim and return it
        taken,       // claimed already
        unreadable,  // no record that reads and decodes, a file of the job that is missing or
                     // no regular file, or no job directory (a link, a stray file)
        escaping,    // a file path leaves the job directory: takePending would delete it
    };

    std::string name;
    State state;
    std::optional<Timestamp> modified;  // the entry's own modification date, when known
    std::optional<HandoffJob> job;      // the record, where it reads and decodes; a staging
                                        // directory's or a link's is never read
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

    // Claims published jobs that no one has taken yet, at most `limit`, and hands them to
    // `deliver`, walking the inbox once: it is listed and sorted once, and listed again at the
    // end for jobs published meanwhile, until a listing finds no new one. A job whose claim
    // cannot be made and flushed is not handed out: it stays pending and the take stops there
    // (TakeReport::failure). Running out of descriptors is no fault of a job: the take goes on
    // with fewer held open, and fails so only where it cannot open even one job's. Throws only
    // what `deliver` throws, once the claims of that batch are given back.
    TakeReport takePending(std::size_t limit, const Deliver& deliver) const;
    // Claims and returns every published job that no one has taken yet, in ascending order of
    // directory name; the claims are on stable storage when it returns. Never throws.
    std::vector<TakenJob> takePending() const noexcept;
    // The same, claiming at most `limit` jobs: the first ones in that order.
    std::vector<TakenJob> takePending(std::size_t limit) const noexcept;
    // Gives back a claim: removes the claim marker of the job directory named `name`, flushed,
    // so that the job is pending again. Names that finish refuses, and an entry that is a
    // symbolic link, are absent. Never throws.
    EntryOutcome release(std::string_view name) const noexcept;
    // Removes the inbox entry named `name`: withdrawn in one step, then removed. Never throws.
    EntryOutcome finish(std::string_view name) const noexcept;

    // Which entries purge may remove.
    enum class PurgeScope {
        everything,
        taken,  // jobs with a claim marker, and what is left of removals cut short
    };
    // Removes every inbox entry in `scope` whose own modification date lies more than
    // `olderThan` seconds before `now`, except staging directories that a live writer holds
    // and jobs claimed since their date was read (a claim dates a job anew). Returns the entries
    // it could not remove, each once. Never throws.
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
    // The inbox held open for a new job, made first where it is missing; a link there is
    // refused, with too_many_symbolic_link_levels.
    ZUVO_HANDOFF_LOCAL std::unique_ptr<FileSystem::Directory> openInboxToWrite() const;
    // Creates `dir` and its missing parents, and flushes the entry of each that it made.
    ZUVO_HANDOFF_LOCAL void createDirectoriesDurably(const std::filesystem::path& dir) const;

    std::filesystem::path root_;
    std::shared_ptr<FileSystem> fs_;
};

}  // namespace zuvo
