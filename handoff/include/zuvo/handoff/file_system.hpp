#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// Durability is said out loud: no operation flushes anything to stable storage but sync and
// syncAll (and writeAtomically its new content, before it replaces the old).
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
        std::uint64_t size = 0;  // of a regular file, in bytes
        bool exists() const { return type != Type::none || symlink; }
    };

    // Told how many bytes of its source a copy has behind it, after each piece of it (of at most
    // 16 MiB) and at its end; on the copying thread. Must not throw.
    using CopyProgress = std::function<void(std::uint64_t done)>;

    // An advisory lock on an item, held until this value goes away. It binds only those who ask
    // for the same lock; other processes' locks are seen, and a crashed holder's is released.
    class Lock {
      public:
        virtual ~Lock() = default;
    };

    // The identity of an item: the same for two names of one item, and for no two items.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    // Where a relative path leads from a directory, followed as Directory::openFile follows it.
    enum class Reach {
        regularFile,  // to a regular file strictly below it, which openFile opens
        otherBelow,   // so to something else strictly below it (a directory, a FIFO, ...)
        missing,      // nowhere: a component is missing or is no directory
        itself,       // back to the directory itself
        unknown,      // not so: the way leaves it (an absolute link, a link or ".." above it),
                      // the last component is a link, a loop, ...
    };

    // An item held open, to flush. Nothing is flushed but by sync (or FileSystem::syncAll).
    class Handle {
      public:
        virtual ~Handle() = default;
        // The path it was opened by, with the names of the handles it was opened through: for
        // messages, not for reaching it again.
        virtual const std::filesystem::path& path() const noexcept = 0;
        // Flushes it to stable storage: a file's content, a directory's entries.
        virtual void sync() = 0;
    };

    // A file that a directory made, held open until it has been flushed.
    class File : public Handle {
      public:
        // Writes all of `bytes` at its end; not flushed.
        virtual void append(std::string_view bytes) = 0;
    };

    // A regular file held open for reading, reached once: a rename or a swap of anything on
    // its path since changes nothing of what it reads.
    class Input {
      public:
        virtual ~Input() = default;
        // The path it was opened by, for messages.
        virtual const std::filesystem::path& path() const noexcept = 0;
        virtual Identity identity() const noexcept = 0;
        // Its size when it was opened.
        virtual std::uint64_t size() const noexcept = 0;
        // Reads up to `length` bytes at `offset` into `buffer`: how many it read, 0 at the end.
        virtual std::size_t read(std::uint64_t offset, char* buffer, std::size_t length) = 0;
    };

    // A directory held open: its operations name entries in it, so that a rename or a swap of
    // any directory on its path after it was opened redirects none of them, and a symbolic
    // link among its entries is never followed unless said. Failing operations throw as the
    // file system's do, naming the item.
    // Threads: any method may run on several threads at once, but list on one at a time.
    class Directory : public Handle {
      public:
        virtual Identity identity() const noexcept = 0;
        // The names of its entries, hidden ones included, "." and ".." excluded, in no order.
        virtual std::vector<std::string> list() = 0;
        // The entry `name` as FileSystem::status tells an item. Never throws.
        virtual Status status(const std::string& name) noexcept = 0;
        // The identity of the entry `name` itself, a link's own; nullopt when there is none or it
        // cannot be told. Never throws.
        virtual std::optional<Identity> identityOf(const std::string& name) noexcept = 0;
        // The entry's own modification date; nullopt when unknown. Never throws.
        virtual std::optional<Timestamp> modificationDate(const std::string& name) noexcept = 0;
        // The subdirectory `name`, never through a link: as FileSystem::openDirectory fails.
        virtual std::unique_ptr<Directory> openDirectory(const std::string& name) = 0;
        // The whole content of the regular file `name`, never through a link (that fails with
        // too_many_symbolic_link_levels), and as FileSystem::readFile limited to `limit` bytes.
        virtual std::string readFile(const std::string& name, std::size_t limit) = 0;
        // Creates exactly the subdirectory `name` and holds it open; fails with file_exists when
        // anything is there already.
        virtual std::unique_ptr<Directory> createDirectory(const std::string& name) = 0;
        // Copies the content of the regular file `from` (a link is followed) to the new file
        // `name`, and starts writing it back. A source that is no regular file fails, a
        // directory with is_a_directory; one whose size, modification time or
        // identity changed while it was copied fails the copy, leaving none, with
        // std::errc::resource_unavailable_try_again and the sentence "“NAME” changed while it
        // was being copied". Gives up once `stop` is requested, which it asks between pieces of
        // the copy: then it fails with std::errc::operation_canceled, leaving no copy behind.
        // Where the file system refuses a clone, later copies through this directory and those
        // made in it try none. `progress`, where given, is told how far the copy has come.
        virtual std::unique_ptr<File> copyFile(const std::filesystem::path& from,
                                               const std::string& name,
                                               const std::stop_token& stop = {},
                                               const CopyProgress& progress = {}) = 0;
        // Gives `original`, a file that this file system made and holds open, the further name
        // `name` here, a hard link, and returns nullptr: the file is on stable storage under
        // that name too once this directory has been flushed, and `original` after the link.
        // Where the file system refuses the link (it has none, or the file as many as it
        // allows), or `original` has no name left, makes a copy of it instead as copyFile does
        // (a clone where the file system can), and returns that, to flush. Fails with
        // file_exists when anything is at `name`. Once a file system has refused a link, later
        // calls through this directory and those made in it try none.
        virtual std::unique_ptr<File> linkOrCopy(File& original, const std::string& name,
                                                 const std::stop_token& stop = {},
                                                 const CopyProgress& progress = {}) = 0;
        // The same, from a file held open: a clone, else its data regions, else its bytes.
        virtual std::unique_ptr<File> copyFrom(Input& from, const std::string& name,
                                               const std::stop_token& stop = {},
                                               const CopyProgress& progress = {}) = 0;
        // The regular file at `relative` (names joined by "/") opened for reading beneath this
        // directory: the way never leaves it (cross_device_link: an absolute link, a ".." or a
        // link that climbs above it), a relative link is followed only while it stays below it
        // (none at all where the kernel has no openat2), and the last component is never one
        // (too_many_symbolic_link_levels); a directory fails with is_a_directory, anything else
        // that is no regular file with invalid_argument. A FIFO is never waited for.
        virtual std::unique_ptr<Input> openFile(const std::string& relative) = 0;
        // Creates the new file `name` holding `bytes`; fails with file_exists when anything is
        // there already, leaving that as it was.
        virtual std::unique_ptr<File> createFile(const std::string& name,
                                                 std::string_view bytes) = 0;
        // Creates the empty file `name` and holds it open, to flush: a new file is on stable
        // storage once both it and this directory have been flushed. Fails with
        // std::errc::file_exists when anything is there already, and with
        // no_such_file_or_directory when this directory was removed.
        virtual std::unique_ptr<File> createEmptyFile(const std::string& name) = 0;
        // Removes the entry `name`, a file or a link (not a directory).
        virtual void removeFile(const std::string& name) = 0;
        // Removes the entry `name` as FileSystem::removeAll removes an item.
        virtual void removeAll(const std::string& name) = 0;
        // The same, only while the entry is the item `expected`: a directory is removed through
        // itself held open, once it is found to be that one, so that whatever takes its name
        // meanwhile is never entered. An entry that is another item fails with ESTALE (generic
        // category) and is left as it is.
        virtual void removeAllIfSame(const std::string& name, const Identity& expected) = 0;
        // Whether this process may make and remove entries in the subdirectory `name`, as the
        // system's access check tells (never through a link): empty, else the reason, such as
        // permission_denied. Never throws.
        virtual std::error_code mayWrite(const std::string& name) noexcept = 0;
        // Sets its own access and modification times to now, which those who watch its parent
        // are told of (inotify's IN_ATTRIB).
        virtual void touch() = 0;
        // Renames the entry `from` to `to` in this directory, in one step; fails with
        // file_exists when anything is at `to`.
        virtual void rename(const std::string& from, const std::string& to) = 0;
        // Gives the file `name` a further name, `as` in `to` (of the same file system), in one
        // step; fails with file_exists when anything is at `as`, and with
        // cross_device_link across file systems.
        virtual void link(const std::string& name, Directory& to, const std::string& as) = 0;
        // Swaps the entries `a` and `b`, both of which must exist, in one step; fails with
        // invalid_argument where the file system cannot.
        virtual void exchange(const std::string& a, const std::string& b) = 0;
        // Where the relative path `relative` leads below this directory, as openFile follows it:
        // regularFile exactly when openFile opens it. Never throws: unknown when that way does
        // not lead there.
        virtual Reach reach(const std::string& relative) noexcept = 0;
        // The lock of the subdirectory `name` as tryLockDirectory takes it: nullptr while another
        // holds it; a link is never followed.
        virtual std::unique_ptr<Lock> tryLock(const std::string& name) = 0;
        // Flushes everything of the file system it lies on to stable storage, the entries of
        // every directory there among it, in one call: for many directories far cheaper than a
        // sync of each, but it waits for whatever else is waiting to be written there too.
        virtual void syncFileSystem() = 0;
    };

    virtual ~FileSystem() = default;

    // Creates every missing directory on the path; an existing directory is success. Returns
    // the directories it made, outermost first, none of their entries flushed.
    virtual std::vector<std::filesystem::path> createDirectories(
        const std::filesystem::path& dir) = 0;
    // Never throws: Type::none when nothing can be found there.
    virtual Status status(const std::filesystem::path& path) noexcept = 0;
    // Removes a file, or a directory with everything below it, holding a bounded number of
    // descriptors whatever the depth; a link itself, never its target.
    virtual void removeAll(const std::filesystem::path& path) = 0;
    // The whole content of a regular file (a link to one is followed); fails with
    // std::errc::file_too_large, allocating nothing for it, when it holds more than `limit`
    // bytes.
    virtual std::string readFile(const std::filesystem::path& path, std::size_t limit) = 0;
    // A reader in another process sees the old content or the new one whole, after a power loss
    // too: the new content is flushed before it replaces the old; the new entry is not (sync of
    // the parent). Leaves no temporary file behind, and clears those that crashed writers of the
    // same file left.
    virtual void writeAtomically(const std::filesystem::path& path, std::string_view bytes) = 0;
    // Flushes a file or a directory (its entries) to stable storage.
    virtual void sync(const std::filesystem::path& path) = 0;
    // The absolute path with symbolic links resolved as far as the path exists, a link whose
    // target is missing included.
    virtual std::filesystem::path resolve(const std::filesystem::path& path) = 0;
    // Locks the directory exclusively, waiting for another holder; fails with
    // no_such_file_or_directory when the directory was removed before the lock was had.
    virtual std::unique_ptr<Lock> lockDirectory(const std::filesystem::path& dir) = 0;
    // The same lock without waiting: nullptr while another holds it. A link is never followed:
    // locking one fails.
    virtual std::unique_ptr<Lock> tryLockDirectory(const std::filesystem::path& dir) = 0;
    // Opens the directory at `path`, following links on the way to it but not one in its last
    // component: that fails with std::errc::too_many_symbolic_link_levels (ELOOP), and anything
    // else that is no directory with not_a_directory.
    virtual std::unique_ptr<Directory> openDirectory(const std::filesystem::path& path) = 0;
    // Flushes every one of `items` (handles of this file system), several at a time; throws the
    // first failure once all have been tried.
    virtual void syncAll(const std::vector<Handle*>& items) = 0;
    // Flushes `closing`, then `items`, together as syncAll does; each of `closing`, of no more
    // use, is closed as soon as it is flushed, beside the flushes still waiting.
    virtual void syncAllAndClose(std::vector<std::unique_ptr<Handle>> closing,
                                 const std::vector<Handle*>& items) {
        std::vector<Handle*> all;
        all.reserve(closing.size() + items.size());
        for (const auto& item : closing) all.push_back(item.get());
        all.insert(all.end(), items.begin(), items.end());
        syncAll(all);
    }
};

// The real file system, shared by every store that is given none.
ZUVO_HANDOFF_API std::shared_ptr<FileSystem> systemFileSystem();

}  // namespace zuvo
