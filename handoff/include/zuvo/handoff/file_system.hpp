#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zuvo/handoff/export.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo {

// Every file-system access of the store goes through this interface, so tests can substitute one
// that injects faults. Failing operations throw std::system_error whose what() is a sentence
// naming the operation, the file and the system's reason.
//
// What it creates is its owner's alone, whatever the umask: directories 0700, files 0600, and
// copies with the owner's part of their source's mode.
//
// Threads: any thread may call any method at any time; the store holds no state of its own, and
// implementations must be safe to share between threads.
class ZUVO_HANDOFF_API FileSystem {
  public:
    enum class Type { none, regular, directory, other };
    struct Status {
        Type type = Type::none;  // of the item a symbolic link leads to
        bool symlink = false;    // the item itself is a symbolic link
        // Why the type is none when that is not because nothing is there (a folder on the way
        // that cannot be entered, a name too long); empty otherwise.
        std::error_code error;
        bool exists() const { return type != Type::none || symlink; }
    };

    // An advisory lock on an item, held until this value goes away. It binds only those who ask
    // for the same lock; other processes' locks are seen, and a crashed holder's is released.
    class Lock {
      public:
        virtual ~Lock() = default;
    };

    virtual ~FileSystem() = default;

    // Creates every missing directory on the path; an existing directory is success. Each new
    // directory's entry is flushed; when that fails, the directory is removed again.
    virtual void createDirectories(const std::filesystem::path& dir) = 0;
    // Creates exactly this one directory, never its parents; fails when anything is there
    // already. Its entry is flushed; when that fails, the directory is removed again.
    virtual void createDirectory(const std::filesystem::path& dir) = 0;
    // As createDirectory, but the new entry is not flushed: syncEach or sync of the parent must
    // flush it before it counts. By default it is flushed all the same.
    virtual void createDirectoryUnflushed(const std::filesystem::path& dir) {
        createDirectory(dir);
    }
    // Never throws: Type::none when nothing can be found there.
    virtual Status status(const std::filesystem::path& path) noexcept = 0;
    // Names of the direct entries, hidden ones included, "." and ".." excluded, in no order.
    virtual std::vector<std::string> list(const std::filesystem::path& dir) = 0;
    // Copies the content of a regular file (a symbolic link is followed) to a destination that
    // must not exist yet, and flushes the copy to stable storage. A source whose size,
    // modification time or identity changed while it was copied fails the copy, leaving none,
    // with std::errc::resource_unavailable_try_again and the sentence "“NAME” changed while it
    // was being copied".
    virtual void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // As copyFile, but the copy is not flushed: syncEach or sync must flush it before it counts.
    // By default it is flushed all the same.
    virtual void copyFileUnflushed(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
        copyFile(from, to);
    }
    // As copyFileUnflushed, but gives up once `stop` is requested, which it asks between pieces
    // of the copy: then it fails with std::errc::operation_canceled, leaving no copy behind. By
    // default the copy is made whole by copyFileUnflushed, and `stop` is not asked.
    virtual void copyFileUnflushedStoppable(const std::filesystem::path& from,
                                            const std::filesystem::path& to,
                                            const std::stop_token& stop) {
        (void)stop;
        copyFileUnflushed(from, to);
    }
    // Renames in one step; fails when the destination exists. Then flushes the parents as far as
    // it can: once renamed, the call succeeds.
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Renames in one step like rename, but flushes nothing: for a caller that flushes the parent
    // itself (sync), once for many renames.
    virtual void renameWithoutFlush(const std::filesystem::path& from,
                                    const std::filesystem::path& to) = 0;
    // Removes a file, or a directory with everything below it, holding a bounded number of
    // descriptors whatever the depth; a link itself, never its target.
    virtual void removeAll(const std::filesystem::path& path) = 0;
    // Creates an empty file; fails with std::errc::file_exists when anything is there already,
    // and with no_such_file_or_directory when its directory is gone or was renamed during the
    // call (then nothing is left in it).
    virtual void createEmptyFile(const std::filesystem::path& path) = 0;
    // Removes the file `name` (not a directory) from the directory `dir` and flushes `dir`,
    // through a descriptor of `dir` itself: a link as `dir` fails, never followed.
    virtual void removeFileFrom(const std::filesystem::path& dir, const std::string& name) = 0;
    // The whole content of a regular file (a link to one is followed); fails with
    // std::errc::file_too_large, allocating nothing for it, when it holds more than `limit`
    // bytes.
    virtual std::string readFile(const std::filesystem::path& path, std::size_t limit) = 0;
    // A reader in another process sees the old content or the new one whole. Flushed as far as
    // it can: once replaced, the call succeeds. Leaves no temporary file behind, and clears those
    // that crashed writers of the same file left.
    virtual void writeAtomically(const std::filesystem::path& path, std::string_view bytes) = 0;
    // The item's own modification date (a link's own, not its target's); nullopt when unknown.
    virtual std::optional<Timestamp> modificationDate(
        const std::filesystem::path& path) noexcept = 0;
    // Flushes a file or a directory (its entries) to stable storage.
    virtual void sync(const std::filesystem::path& path) = 0;
    // Flushes every item of `paths`, several at a time; throws the first failure once all have
    // been tried.
    virtual void syncEach(const std::vector<std::filesystem::path>& paths) = 0;
    // The absolute path with symbolic links resolved as far as the path exists, a link whose
    // target is missing included.
    virtual std::filesystem::path resolve(const std::filesystem::path& path) = 0;
    // Locks the directory exclusively, waiting for another holder; fails with
    // no_such_file_or_directory when the directory was removed before the lock was had.
    virtual std::unique_ptr<Lock> lockDirectory(const std::filesystem::path& dir) = 0;
    // The same lock without waiting: nullptr while another holds it. A link is never followed:
    // locking one fails.
    virtual std::unique_ptr<Lock> tryLockDirectory(const std::filesystem::path& dir) = 0;
    // Never throws: true only when each of `relatives`, followed from the directory `dir` with
    // its symbolic links (the last one too), leads to an existing item strictly below `dir`
    // without passing outside; false when that cannot be confirmed, as by default.
    virtual bool leadsBelow(const std::filesystem::path& dir,
                            const std::vector<std::string>& relatives) noexcept {
        (void)dir;
        (void)relatives;
        return false;
    }
};

// The real file system, shared by every store that is given none.
ZUVO_HANDOFF_API std::shared_ptr<FileSystem> systemFileSystem();

}  // namespace zuvo
