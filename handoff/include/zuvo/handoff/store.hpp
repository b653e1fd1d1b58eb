#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo {

// A job handed to the consumer, with the absolute locations of its files.
struct TakenJob {
    HandoffJob job;
    std::vector<std::filesystem::path> urls;
};

// The file-based hand-off store below one root directory. A small value: copies with the same
// root are interchangeable, and the directory tree is its whole state.
//
//   devices.json                 the paired devices
//   inbox/<id>.partial/          a job being staged
//   inbox/<id>/job.json          a published job ...
//   inbox/<id>/<index>/<name>    ... with a copy of each of its files
//   inbox/<id>/.taken            claim marker: a consumer has taken the job
class HandoffStore {
  public:
    static constexpr std::size_t maxFiles = 100;

    // `root` is used exactly as supplied. `fileSystem` defaults to the real one.
    explicit HandoffStore(std::filesystem::path root,
                          std::shared_ptr<FileSystem> fileSystem = systemFileSystem());

    const std::filesystem::path& root() const noexcept { return root_; }

    // Replaces the device list whole, atomically; creates root when missing.
    void writeDevices(const std::vector<HandoffDevice>& devices) const;
    // The device list in file order; empty when it is missing or cannot be read. Never throws.
    std::vector<HandoffDevice> readDevices() const noexcept;

    // Queues one job with a copy of each file, for the device `to`. Throws HandoffError or the
    // file-system or encoding failure that stopped it; a failed submission leaves no job behind.
    HandoffJob submit(const std::vector<std::filesystem::path>& urls, const std::string& to) const;
    HandoffJob submit(std::initializer_list<std::filesystem::path> urls,
                      const std::string& to) const {
        return submit(std::vector<std::filesystem::path>(urls), to);
    }
    // Queues one job holding `text`, for the device `to`.
    HandoffJob submit(const std::string& text, const std::string& to) const;

    // Claims and returns every published job that no one has taken yet, in ascending order of
    // directory name. Never throws.
    std::vector<TakenJob> takePending() const noexcept;
    // Removes the job directory named `jobId`. Never throws.
    void finish(std::string_view jobId) const noexcept;
    // Removes every inbox entry whose own modification date lies more than `olderThan` seconds
    // before `now`. Never throws.
    void purge(double olderThan, Timestamp now) const noexcept;

  private:
    std::filesystem::path inbox() const;
    // The names of the inbox's entries; none when it cannot be listed.
    std::vector<std::string> inboxEntries() const noexcept;

    std::filesystem::path root_;
    std::shared_ptr<FileSystem> fs_;
};

}  // namespace zuvo
