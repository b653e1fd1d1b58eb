#pragma once

// The claim markers that one take makes. The claims of a batch share one file, linked into each
// claimed job's folder as its marker, so that the claim and its owner are one step (the file
// holds its line before any link to it exists) and one write marks the whole batch handed out.
// The files are made in a folder of the take's own in the inbox, ".claims.NONCE.partial", which
// consumers pass over and purge leaves while the take holds its lock; only its owner can put a
// file there.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zuvo/handoff/file_system.hpp"

namespace zuvo {

class ClaimFolder;

// The marker file of one batch.
class BatchMarker {
  public:
    // Its claims hold `line`, and once handed out `handedOut` too (which a marker of a claim's
    // own holds from the start).
    BatchMarker(ClaimFolder& folder, std::string line, std::string handedOut) noexcept;
    BatchMarker(const BatchMarker&) = delete;
    BatchMarker& operator=(const BatchMarker&) = delete;
    ~BatchMarker();

    // Makes the batch's marker file, where it is not made yet, and flushes it. Throws what
    // failed.
    void prepare();
    // Claims the job folder `job` by linking the batch's marker there (prepared first). Where
    // the folder cannot take the link (another file system, no hard links), it gets a marker of
    // its own, which is returned, and which holds the claim handed out already: nothing can mark
    // it later. Throws what failed: file_exists when the job is claimed already.
    std::unique_ptr<FileSystem::File> claim(FileSystem::Directory& job);
    // Takes over the abandoned claim `abandoned` of `job`, swapping in a link to the batch's
    // marker in one step, under the lock of `job`; false, with nothing changed, when another
    // holds that lock, the marker there is another by then or the file system cannot swap.
    // Throws what failed.
    bool takeOver(FileSystem::Directory& job, const FileSystem::Identity& abandoned);
    // Writes the line that marks its claims handed out; not flushed. Nothing when it was never
    // made.
    void handOut();
    // The marker file, to flush; nullptr when none was made.
    FileSystem::File* file() noexcept;
    // Drops the file's own name once no more claims are made with it: the claims keep it.
    void unname() noexcept;

  private:
    ClaimFolder& folder_;
    const std::string line_;
    const std::string handedOut_;
    std::mutex making_;
    std::unique_ptr<FileSystem::File> file_;  // guarded by making_ until made
    std::string name_;                        // its name in the claim folder; empty once dropped
};

class ClaimFolder {
  public:
    explicit ClaimFolder(FileSystem::Directory& inbox) noexcept : inbox_(inbox) {}
    ClaimFolder(const ClaimFolder&) = delete;
    ClaimFolder& operator=(const ClaimFolder&) = delete;
    // Removes the folder, if it was made.
    ~ClaimFolder();

    // Removes the claim folder `name` of `inbox` when no live take holds it: one that a take left
    // when it was killed. The claims keep their markers. Never throws.
    static void removeIfLeft(FileSystem::Directory& inbox, const std::string& name) noexcept;

  private:
    friend class BatchMarker;
    // Creates a new file holding `bytes` in the folder, made first where it is missing; its name
    // there. Throws what failed.
    std::unique_ptr<FileSystem::File> create(std::string_view bytes, std::string& name);
    FileSystem::Directory& held();

    FileSystem::Directory& inbox_;
    std::mutex mutex_;
    std::string name_;  // guarded by mutex_
    std::unique_ptr<FileSystem::Directory> dir_;
    std::unique_ptr<FileSystem::Lock> lock_;
    std::size_t files_ = 0;
};

}  // namespace zuvo
