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

void fail(int error, const std::string& sentence) {
    throw std::system_error(error, std::generic_category(), sentence);
}

Descriptor openAt(int dir, const char* path, int flags, mode_t mode) noexcept {
    int fd;
    do {
        fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return Descriptor(fd);
}

Descriptor openRegularFileAt(int dir, const char* path, int flags, const std::string& sentence,
                             int notRegular, struct stat& st) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    Descriptor fd = openAt(dir, path, O_RDONLY | O_NOCTTY | O_NONBLOCK | flags);
    if (!fd.valid()) fail(errno, sentence);
    if (::fstat(fd.get(), &st) != 0) fail(errno, sentence);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, sentence);
    if (!S_ISREG(st.st_mode)) fail(notRegular, sentence);
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
            fail(errno, sentence);
        }
    }
    return fd;
}

std::string readWhole(int fd, const struct stat& st, std::size_t limit,
                      const std::string& sentence) {
    // The stated size only guides the first allocation, and only up to the limit: a sparse
    // file may state any size, and a file of /proc states none.
    const std::size_t stated = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (stated > limit) fail(EFBIG, sentence);
    const std::size_t most = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;

    std::string bytes;
    bytes.resize(stated + 1);  // one more byte to see the end without a second call
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Grown while being read: never beyond one byte more than the limit.
            if (filled > limit) fail(EFBIG, sentence);
            bytes.resize(std::min(bytes.size() * 2 + 4096, most));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, sentence);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        // A regular file of a stated size reads short only at its end: no call to see it.
        if (S_ISREG(st.st_mode) && stated > 0 && filled >= stated && filled < bytes.size()) break;
    }
    if (filled > limit) fail(EFBIG, sentence);
    bytes.resize(filled);
    return bytes;
}

std::string readRegular(int fd, std::size_t limit, int notRegular, const std::string& sentence) {
    char first[16384];
    ssize_t n;
    do {
        n = ::pread(fd, first, sizeof first, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail(errno == ESPIPE ? notRegular : errno, sentence);
    const auto read = static_cast<std::size_t>(n);
    // A regular file reads short only at its end.
    if (read < sizeof first) {
        if (read > limit) fail(EFBIG, sentence);
        return std::string(first, read);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) fail(errno, sentence);
    if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : notRegular, sentence);
    return readWhole(fd, st, limit, sentence);  // pread left the offset at 0
}

int fsyncDescriptor(int fd) noexcept {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int syncFileSystemOf(int fd) noexcept {
    return ::syncfs(fd) == 0 ? 0 : errno;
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
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        struct stat st;
        if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
    }
    return error;
}

int identityOf(int fd, Identity& identity) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    identity = {st.st_dev, st.st_ino};
    return 0;
}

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
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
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
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

bool unlinked(int fd) noexcept {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

std::unique_ptr<FileSystem::Lock> lockDirectoryAt(int dir, const char* path, bool wait,
                                                  const std::string& sentence) {
    Descriptor fd = openAt(dir, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.valid()) fail(errno, sentence);
    if (const int error = lockDescriptor(fd.get(), wait)) {
        if (error == EWOULDBLOCK) return nullptr;
        fail(error, sentence);
    }
    // Removed while the lock was awaited: there is nothing left to hold.
    if (unlinked(fd.get())) fail(ENOENT, sentence);
    return std::make_unique<FlockLock>(std::move(fd));
}

Timestamp timestampOf(const timespec& t) noexcept {
    using Duration = Timestamp::duration;
    using Rep = Duration::rep;
    constexpr Rep perSecond = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)).count();
    constexpr Rep maxSeconds = std::numeric_limits<Rep>::max() / perSecond - 1;
    if (t.tv_sec > maxSeconds) return Timestamp::max();
    if (t.tv_sec < -maxSeconds) return Timestamp::min();
    return Timestamp(Duration(static_cast<Rep>(t.tv_sec) * perSecond +
                              static_cast<Rep>(t.tv_nsec) * perSecond / 1'000'000'000));
}

}  // namespace zuvo::posix_io
