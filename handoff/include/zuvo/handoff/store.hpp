#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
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
        unreadable,  // no record that reads and decodes, or not a job directory
        escaping,    // a file path leaves the job directory: takePending would delete it
    };

    std::string name;
    State state;
    std::optional<Timestamp> modified;  // the entry's own modification date, when known
    std::optional<HandoffJob> job;      // the record, where it reads and decodes; a staging
                                        // directory's or a link's is never read
};

// The file-based hand-off store below one root directory. A small value: copies with the same
// root are interchangeable, and the directory tree is its whole state.
//
//   devices.json                 the paired devices
//   inbox/<id>.partial/          a job being staged, locked by its writer
//   inbox/<id>/job.json          a published job ...
//   inbox/<id>/<index>/<name>    ... with a copy of each of its files
//   inbox/<id>/.taken            claim marker: a consumer has taken the job
//
// A published job is delivered whole and once: it is claimed by creating its marker (which only
// one consumer can do), the claim is flushed before it is returned, and a job leaves the queue by
// first being renamed to a name that consumers skip, then removed.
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

    // Replaces the device list whole, atomically; creates root when missing. A list whose
    // encoding exceeds maxDeviceListBytes is refused (std::errc::file_too_large).
    void writeDevices(const std::vector<HandoffDevice>& devices) const;
    // The device list in file order; empty when it is missing or cannot be read. Never throws.
    std::vector<HandoffDevice> readDevices() const noexcept;
    // The same, telling a missing list from one that cannot be read. Never throws.
    DeviceList readDeviceList() const noexcept;

    // Queues one job with a copy of each file, for the device `to`. Throws HandoffError or the
    // file-system or encoding failure that stopped it (std::errc::file_too_large for a record
    // over maxRecordBytes); a failed submission leaves no job behind. A failure of the store's
    // own folders names the inbox and its path, not the folder inside it.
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

    // Claims and returns every published job that no one has taken yet, in ascending order of
    // directory name; the claims are on stable storage when it returns. Never throws.
    std::vector<TakenJob> takePending() const noexcept;
    // The same, claiming at most `limit` jobs: the first ones in that order.
    std::vector<TakenJob> takePending(std::size_t limit) const noexcept;
    // Gives back a claim: removes the claim marker of the job directory named `jobId`, so that
    // the job is pending again. Names that finish refuses are refused, and so is an entry that
    // is a symbolic link. Never throws.
    void release(std::string_view jobId) const noexcept;
    // Removes the job directory named `jobId`: withdrawn in one step, then removed. Never throws.
    void finish(std::string_view jobId) const noexcept;
    // Removes every inbox entry whose own modification date lies more than `olderThan` seconds
    // before `now`, except staging directories that a live writer holds and jobs claimed since
    // their date was read (a claim dates a job anew). Never throws.
    void purge(double olderThan, Timestamp now) const noexcept;

    // Every inbox entry in ascending order of name, classified exactly as takePending would
    // classify it at this moment; reads only. No inbox, or one that cannot be listed, gives no
    // entries. Never throws.
    std::vector<InboxEntry> inspect() const noexcept;

  private:
    std::filesystem::path inbox() const;
    // The names of the inbox's entries; none when it cannot be listed.
    std::vector<std::string> inboxEntries() const noexcept;
    // Takes the entries `names` out of the queue and removes them; a staging directory only
    // when no writer holds it, and with `stillOld`, only an entry whose date it still finds old
    // once withdrawn. Failures are dropped.
    void retire(const std::vector<std::string>& names,
                const std::function<bool(Timestamp)>& stillOld = {}) const noexcept;

    std::filesystem::path root_;
    std::shared_ptr<FileSystem> fs_;
};

}  // namespace zuvo
