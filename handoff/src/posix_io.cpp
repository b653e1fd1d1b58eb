#include "posix_io.hpp"

#include <dirent.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "file_url.hpp"
#include "quoted_name.hpp"

namespace zuvo::posix_io {

std::string quoted(const std::filesystem::path& path) {
    return quotedName(file_url::lastPathComponent(path));
}

std::system_error posixError(std::string_view verb, const std::filesystem::path& item, int error) {
    return std::system_error(error, std::generic_category(),
                             std::string(verb) + " " + quoted(item));
}

int writeAll(int fd, const char* data, std::size_t size, off_t offset) noexcept {
    while (size > 0) {
        const ssize_t n = retrying([&] {
            return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
        });
        if (n < 0) return errno;
        data += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0) offset += n;
    }
    return 0;
}

Descriptor openAt(int dir, const char* path, int flags, mode_t mode) noexcept {
    return Descriptor(retrying([&] { return ::openat(dir, path, flags | O_CLOEXEC, mode); }));
}

Descriptor openRegularFileAt(int dir, const char* path, int flags, std::string_view verb,
                             const std::filesystem::path& item, int notRegular, struct stat& st) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    Descriptor fd = openAt(dir, path, O_RDONLY | O_NOCTTY | O_NONBLOCK | flags);
    int error = !fd.valid() || ::fstat(fd.get(), &st) != 0 ? errno
                : S_ISDIR(st.st_mode)                      ? EISDIR
                : !S_ISREG(st.st_mode)                     ? notRegular
                                                           : 0;
    if (!error && (flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error) throw posixError(verb, item, error);
    return fd;
}

std::string readWhole(int fd, const struct stat& st, std::size_t limit, std::string_view verb,
                      const std::filesystem::path& item) {
    // The stated size only guides the first allocation, and only up to the limit: a sparse
    // file may state any size, and a file of /proc states none.
    const std::size_t stated = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (stated > limit) throw posixError(verb, item, EFBIG);
    const std::size_t most = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;

    std::string bytes;
    bytes.resize(stated + 1);  // one more byte to see the end without a second call
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Grown while being read: never beyond one byte more than the limit.
            if (filled > limit) throw posixError(verb, item, EFBIG);
            bytes.resize(std::min(bytes.size() * 2 + 4096, most));
        }
        const ssize_t n =
            retrying([&] { return ::read(fd, bytes.data() + filled, bytes.size() - filled); });
        if (n < 0) throw posixError(verb, item, errno);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        // A regular file of a stated size reads short only at its end: no call to see it.
        if (S_ISREG(st.st_mode) && stated > 0 && filled >= stated && filled < bytes.size()) break;
    }
    if (filled > limit) throw posixError(verb, item, EFBIG);
    bytes.resize(filled);
    return bytes;
}

int fsyncDescriptor(int fd) noexcept {
    return retrying([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

int syncFileSystemOf(int fd) noexcept {
    return retrying([&] { return ::syncfs(fd); }) == 0 ? 0 : errno;
}

std::size_t descriptorLimit() noexcept {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    const int result = ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
#else
    const int result =
        static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE));
#endif
    if (result == 0) return 0;
    // Saved because the fstatat below may overwrite errno. The three values tested can mean that
    // the flag or the call is not supported; any other error, EEXIST included, is returned as it
    // is.
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        struct stat st;
        // Not following links makes a dangling link count as an existing target too.
        if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
    }
    return error;
}

int renameExchange(int aDir, const char* a, int bDir, const char* b) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    const int result = ::renameat2(aDir, a, bDir, b, RENAME_EXCHANGE);
#else
    const int result =
        static_cast<int>(::syscall(SYS_renameat2, aDir, a, bDir, b, RENAME_EXCHANGE));
#endif
    if (result == 0) return 0;
    return errno == ENOSYS || errno == EOPNOTSUPP ? EINVAL : errno;
}

int identityOf(int fd, Identity& identity) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    identity = {st.st_dev, st.st_ino};
    return 0;
}

// `out` is assigned only once the opened directory proves to have the expected device and inode;
// on any error it keeps its old value. ESTALE tells that the path now names another directory.
int openVerified(const std::filesystem::path& path, const Identity& expected, Descriptor& out) {
    Descriptor fd = openPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd.valid()) return errno;
    Identity identity;
    if (const int error = identityOf(fd.get(), identity)) return error;
    if (identity != expected) return ESTALE;
    out = std::move(fd);
    return 0;
}

int entriesOf(int fd, std::vector<std::pair<std::string, bool>>& entries) {
    struct Entry {
        ino64_t inode;
        off64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(Entry) char buffer[16384];
    for (;;) {
        const long n =
            retrying([&] { return ::syscall(SYS_getdents64, fd, buffer, sizeof buffer); });
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (long at = 0; at < n;) {
            Entry entry;
            std::memcpy(&entry, buffer + at, offsetof(Entry, name));
            const std::string_view name(buffer + at + offsetof(Entry, name));
            if (name != "." && name != "..") entries.emplace_back(name, entry.type == DT_DIR);
            at += entry.length;
        }
    }
}

int lockDescriptor(int fd, bool wait) noexcept {
    return retrying([&] { return ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)); }) == 0 ? 0 : errno;
}

bool unlinked(int fd) noexcept {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

std::unique_ptr<FileSystem::Lock> lockDirectoryAt(int dir, const char* path, bool wait,
                                                  const std::filesystem::path& item) {
    constexpr std::string_view verb = "Couldn't lock the folder";
    Descriptor fd = openAt(dir, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.valid()) throw posixError(verb, item, errno);
    if (const int error = lockDescriptor(fd.get(), wait)) {
        if (error == EWOULDBLOCK) return nullptr;
        throw posixError(verb, item, error);
    }
    // Removed while the lock was awaited: there is nothing left to hold.
    if (unlinked(fd.get())) throw posixError(verb, item, ENOENT);
    return std::make_unique<FlockLock>(std::move(fd));
}

Timestamp timestampOf(const timespec& t) noexcept {
    using Duration = Timestamp::duration;
    using Rep = Duration::rep;
    constexpr Rep perSecond = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
    // One second is kept in hand so that adding the nanoseconds cannot overflow. With a 64-bit
    // nanosecond clock, perSecond is 1,000,000,000 and maxSeconds 9,223,372,035; times beyond that
    // are clamped.
    constexpr Rep maxSeconds = std::numeric_limits<Rep>::max() / perSecond - 1;
    if (t.tv_sec > maxSeconds) return Timestamp::max();
    if (t.tv_sec < -maxSeconds) return Timestamp::min();
    // tv_nsec counts forward even before 1970: -1 s with 500,000,000 ns is half a second before
    // the epoch.
    return Timestamp(Duration(static_cast<Rep>(t.tv_sec) * perSecond +
                              static_cast<Rep>(t.tv_nsec) * perSecond / 1'000'000'000));
}

}  // namespace zuvo::posix_io
