#pragma once

// The POSIX calls behind the real file system, on descriptors: every descriptor close-on-exec,
// every call retried on EINTR, failures returned as errno values or thrown as std::system_error
// with a sentence that names the file, made only once a call has failed.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::posix_io {

// “name”, the last component of `path`, readable even when it is not valid UTF-8.
std::string quoted(const std::filesystem::path& path);

// The failure of `verb` on `item`, as "Couldn't save “name”", with the errno `error`: made only
// once a call has failed.
std::system_error posixError(std::string_view verb, const std::filesystem::path& item, int error);

// Calls `call` again while it fails with EINTR; its result.
template <typename Call>
auto retrying(const Call& call) noexcept {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Writes all of `size` bytes, at `offset` (pwrite), or where the descriptor stands when it is
// negative; 0 or the errno.
int writeAll(int fd, const char* data, std::size_t size, off_t offset = -1) noexcept;

// An owned descriptor. Descriptors that were written to are closed with close(), checked;
// the destructor closes the rest and drops the result.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes now; the errno of a failed close, 0 on success.
    int close() noexcept {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

// openat(2) of `path` from the directory `dir` (AT_FDCWD: the current one); invalid on failure,
// with errno set.
Descriptor openAt(int dir, const char* path, int flags, mode_t mode = 0) noexcept;

inline Descriptor openPath(const std::filesystem::path& path, int flags, mode_t mode = 0) noexcept {
    return openAt(AT_FDCWD, path.c_str(), flags, mode);
}

// Opens the regular file `path` below `dir` for reading, with `st` its status; `flags` adds to
// the opening (O_NOFOLLOW, say; with O_NONBLOCK the descriptor stays non-blocking, which a
// regular file does not heed). Anything else fails as `verb` of `item`: a directory with EISDIR,
// another kind with `notRegular`. A FIFO is never waited for.
Descriptor openRegularFileAt(int dir, const char* path, int flags, std::string_view verb,
                             const std::filesystem::path& item, int notRegular, struct stat& st);

// The whole content of the regular file open as `fd`, whose status is `st`; fails with
// EFBIG as `verb` of `item`, allocating nothing for it, when it holds more than `limit` bytes.
std::string readWhole(int fd, const struct stat& st, std::size_t limit, std::string_view verb,
                      const std::filesystem::path& item);

// 0 on success, else the errno.
int fsyncDescriptor(int fd) noexcept;

// syncfs(2) of the file system that `fd` lies on; 0 or the errno.
int syncFileSystemOf(int fd) noexcept;

// RLIMIT_NOFILE's soft limit: how many descriptors the process may hold at once; the largest
// size_t when there is none or it cannot be told.
std::size_t descriptorLimit() noexcept;

// Renames without replacing what is at the destination; 0 or the errno. File systems without
// RENAME_NOREPLACE get a test and then a plain rename, in which gap only an empty directory
// could be replaced.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) noexcept;

// Swaps the entries `a` of `aDir` and `b` of `bDir` in one step (RENAME_EXCHANGE); 0 or the
// errno, EINVAL where the file system cannot.
int renameExchange(int aDir, const char* a, int bDir, const char* b) noexcept;

// The identity of an item, to tell that a name or ".." still leads to the same one.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

int identityOf(int fd, Identity& identity) noexcept;

// Opens the directory at `path`, without following a link in its last component, and only if
// it is still the directory `expected`; 0 or the errno.
int openVerified(const std::filesystem::path& path, const Identity& expected, Descriptor& out);

// The names of an open directory's entries from its current offset on, "." and ".." excluded,
// with whether each is known to be a directory. Reads through the descriptor itself, so that it
// needs no second one.
int entriesOf(int fd, std::vector<std::pair<std::string, bool>>& entries);

// Takes `fd`'s exclusive lock; 0, EWOULDBLOCK when `wait` is false and another holds it, or the
// errno.
int lockDescriptor(int fd, bool wait) noexcept;

// Whether the item open as `fd` has been unlinked.
bool unlinked(int fd) noexcept;

// The exclusive lock of the directory `path` below `dir`, never through a link in its last
// component; with `wait` false, nullptr while another holds it. Fails naming `item`, and with
// ENOENT when the directory was removed before the lock was had.
std::unique_ptr<FileSystem::Lock> lockDirectoryAt(int dir, const char* path, bool wait,
                                                  const std::filesystem::path& item);

// A lock held through a descriptor of its own: closing it releases the lock.
class FlockLock final : public FileSystem::Lock {
  public:
    explicit FlockLock(Descriptor fd) noexcept : fd_(std::move(fd)) {}

  private:
    Descriptor fd_;
};

Timestamp timestampOf(const timespec& t) noexcept;

// How many flushes a flush of many items keeps waiting at once, and from how many items on one
// file system it flushes that file system whole instead.
inline constexpr std::size_t flushThreads = 8;
inline constexpr std::size_t wholeFileSystemFrom = 256;

}  // namespace zuvo::posix_io
