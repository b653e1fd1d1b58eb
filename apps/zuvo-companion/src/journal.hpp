#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::companion {

// The identity of a file: the same for each of its names, and for no other file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One file of a job as it is delivered: the name it gets in the device's folder, and the file
// that name must lead to for the delivery to count as made (the store's own file when it is
// linked in, the finished copy when it is copied).
struct PlannedFile {
    std::string target;  // empty until a name is chosen
    std::int64_t size = 0;
    std::optional<FileIdentity> identity;
    bool copied = false;  // a copy (or a text) made beside it, then renamed to `target`
};

// A job the companion has claimed and not finished, as the journal holds it.
struct InFlight {
    std::string name;    // the job's name in the inbox
    std::string device;  // the device it is for
    bool text = false;
    std::vector<PlannedFile> files;  // one per file of the job, or one for a text
};

// When the companion last delivered to a device.
struct LastDelivery {
    std::string device;
    Timestamp at;
};

// What the companion does with the jobs it claimed, written and flushed before the step it
// records, so that after a kill or a power loss it knows which names in a folder it made and
// never makes a second "(2)". An append-only log of JSON lines, each a whole record: the latest
// record of a job holds; a cut or damaged line (the tail of a power loss) is passed over.
// Rewritten, compacted, when it has grown to many times what is live. Held locked: one
// companion a store. Not thread-safe.
class Journal {
  public:
    // Opens the journal at `path` (made, with its folder, when missing), locked; reads it.
    // Throws std::system_error, also when another process holds it (resource_unavailable).
    explicit Journal(std::filesystem::path path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    Journal(Journal&& other) noexcept;

    // Reads the journal at `path` without locking it, as `status` does beside a running
    // companion: the jobs in flight and the last deliveries. Nothing when there is none.
    static Journal read(const std::filesystem::path& path);

    const std::map<std::string, InFlight>& jobs() const { return jobs_; }
    const std::map<std::string, Timestamp>& lastDeliveries() const { return last_; }

    // Records the job's state, or that it was delivered (at `at`) and finished; written with
    // the next commit.
    void record(const InFlight& job);
    void delivered(const std::string& name, const std::string& device, Timestamp at);
    // Records that the job is no longer the companion's: given back, or gone from the store.
    void forget(const std::string& name);
    // Writes what was recorded and flushes it: the records are on stable storage on return.
    // Throws std::system_error.
    void commit();

  private:
    Journal() = default;
    void load();
    void compact();
    bool lockedFileIsCurrent() const;

    std::filesystem::path path_;
    int fd_ = -1;
    std::map<std::string, InFlight> jobs_;
    std::map<std::string, Timestamp> last_;
    std::string pending_;    // lines recorded, not yet written
    std::size_t lines_ = 0;  // in the file
};

// The journal of the store at `root`, below the companion's state folder: one per store.
std::filesystem::path journalPath(const std::filesystem::path& state,
                                  const std::filesystem::path& root);

}  // namespace zuvo::companion
