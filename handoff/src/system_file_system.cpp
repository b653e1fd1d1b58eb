// The real file system, on POSIX calls: every descriptor close-on-exec, every write, flush and
// close checked, copies through the kernel's own mechanisms where it offers them.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "file_copy.hpp"
#include "file_url.hpp"
#include "parallel.hpp"
#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;

// “name”, the last component of `path`, readable even when it is not valid UTF-8.
std::string quoted(const fs::path& path) {
    return "\u201c" + replacingInvalidUtf8(file_url::lastPathComponent(path)) + "\u201d";
}

[[noreturn]] void fail(int error, const std::string& sentence) {
    throw std::system_error(error, std::generic_category(), sentence);
}

// `path` without trailing "/": "link/" would name what a link points to, not the link.
fs::path withoutTrailingSlash(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The lexical parent, "." for a bare name.
fs::path parentOf(const fs::path& path) {
    fs::path parent = withoutTrailingSlash(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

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

Descriptor openPath(const fs::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return Descriptor(fd);
}

// Opens a regular file (a link to one is followed) for reading, with `st` its status. Anything
// else fails with `sentence`: a directory with EISDIR, another kind with `notRegular`.
Descriptor openRegularFile(const fs::path& path, const std::string& sentence, int notRegular,
                           struct stat& st) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    Descriptor fd = openPath(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!fd.valid()) fail(errno, sentence);
    if (::fstat(fd.get(), &st) != 0) fail(errno, sentence);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, sentence);
    if (!S_ISREG(st.st_mode)) fail(notRegular, sentence);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail(errno, sentence);
    return fd;
}

// 0 on success, else the errno.
int fsyncDescriptor(int fd) noexcept {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Flushes a directory or a file; 0 on success, else the errno.
int syncPath(const fs::path& path) noexcept {
    Descriptor fd = openPath(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!fd.valid()) return errno;
    return fsyncDescriptor(fd.get());
}

int renameNoReplace(const fs::path& from, const fs::path& to) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    const int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#else
    const int result = static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
#endif
    if (result == 0) return 0;
    const int error = errno;
    // File systems without RENAME_NOREPLACE: test, then rename. Only an empty directory could
    // be replaced in the gap, and a plain rename refuses everything else.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    return error;
}

// The removal of everything below an open directory, never following a link. The first
// failure is returned, after every entry has been tried.
int removeContents(int dirFd) {
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return errno;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        const int error = errno;
        ::close(listFd);
        return error;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, known to be a directory
    int firstError = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            firstError = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.emplace_back(name, entry->d_type == DT_DIR);
    }
    ::closedir(dir);

    for (const auto& [name, isDirectory] : entries) {
        if (!isDirectory && ::unlinkat(dirFd, name.c_str(), 0) == 0) continue;
        if (!isDirectory && errno != EISDIR && errno != EPERM) {
            if (errno != ENOENT && !firstError) firstError = errno;
            continue;
        }
        int subFd;
        do {
            subFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (subFd < 0 && errno == EINTR);
        if (subFd < 0) {
            if (errno != ENOENT && !firstError) firstError = errno;
            continue;
        }
        const Descriptor sub(subFd);
        const int error = removeContents(sub.get());
        if (error && !firstError) firstError = error;
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !firstError) {
            firstError = errno;
        }
    }
    return firstError;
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

std::string randomSuffix() {
    unsigned char bytes[8];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            fail(error, "Couldn't make a temporary file name");
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string suffix;
    for (const unsigned char byte : bytes) {
        suffix += hex[byte >> 4];
        suffix += hex[byte & 0xf];
    }
    return suffix;
}

class SystemFileSystem final : public FileSystem {
  public:
    // How many flushes syncEach keeps waiting at once.
    static constexpr std::size_t flushThreads = 8;

    void createDirectories(const fs::path& dir) override {
        if (const int error = makeDirectories(dir)) {
            fail(error, "Couldn't create the folder " + quoted(dir));
        }
    }

    Status status(const fs::path& path) noexcept override {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return {};
        Status result;
        if (S_ISLNK(st.st_mode)) {
            result.symlink = true;
            if (::stat(path.c_str(), &st) != 0) return result;
        }
        result.type = S_ISREG(st.st_mode)   ? Type::regular
                      : S_ISDIR(st.st_mode) ? Type::directory
                                            : Type::other;
        return result;
    }

    std::vector<std::string> list(const fs::path& dir) override {
        const std::string sentence = "Couldn't list the folder " + quoted(dir);
        Descriptor fd = openPath(dir, O_RDONLY | O_DIRECTORY);
        if (!fd.valid()) fail(errno, sentence);
        DIR* stream = ::fdopendir(fd.get());
        if (!stream) fail(errno, sentence);
        fd.release();  // the stream owns it now
        const std::unique_ptr<DIR, int (*)(DIR*)> owner(stream, ::closedir);

        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (!entry) {
                if (errno) fail(errno, sentence);
                return names;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }

    void copyFile(const fs::path& from, const fs::path& to) override { copy(from, to, true); }

    void copyFileUnflushed(const fs::path& from, const fs::path& to) override {
        copy(from, to, false);
    }

    // Copies as copyFile does; `flush` says whether the copy is flushed before it is closed.
    static void copy(const fs::path& from, const fs::path& to, bool flush) {
        const std::string sentence = "Couldn't copy " + quoted(from);
        struct stat st;
        Descriptor source = openRegularFile(from, sentence, EOPNOTSUPP, st);

        Descriptor target = openPath(to, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, st.st_mode & 0777);
        if (!target.valid()) fail(errno, sentence);

        int error = file_copy::copyContents(source.get(), target.get(), st.st_size);
        if (!error && flush) error = fsyncDescriptor(target.get());
        if (const int closeError = target.close(); !error) error = closeError;
        if (error) {
            ::unlink(to.c_str());
            fail(error, sentence);
        }
    }

    void rename(const fs::path& from, const fs::path& to) override {
        const std::string sentence = "Couldn't move " + quoted(from) + " to " + quoted(to);
        if (const int error = renameNoReplace(from, to)) fail(error, sentence);
        const fs::path toParent = parentOf(to);
        const fs::path fromParent = parentOf(from);
        int error = syncPath(toParent);
        if (!error && fromParent != toParent) error = syncPath(fromParent);
        if (error) {
            // Not known to be on disk: undo, so that a failure never leaves the item published.
            renameNoReplace(to, from);
            fail(error, sentence);
        }
    }

    void removeAll(const fs::path& item) override {
        const std::string sentence = "Couldn't remove " + quoted(item);
        const fs::path path = withoutTrailingSlash(item);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) fail(errno, sentence);
        if (!S_ISDIR(st.st_mode)) {
            if (::unlink(path.c_str()) != 0) fail(errno, sentence);
            return;
        }
        Descriptor dir = openPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!dir.valid()) fail(errno, sentence);
        const int error = removeContents(dir.get());
        dir.close();
        if (::rmdir(path.c_str()) != 0) fail(error ? error : errno, sentence);
    }

    void createEmptyFile(const fs::path& path) override {
        const std::string sentence = "Couldn't create the file " + quoted(path);
        Descriptor fd = openPath(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
        if (!fd.valid()) fail(errno, sentence);
        if (const int error = fd.close()) fail(error, sentence);
    }

    std::string readFile(const fs::path& path) override {
        const std::string sentence = "Couldn't read " + quoted(path);
        struct stat st;
        Descriptor fd = openRegularFile(path, sentence, EINVAL, st);

        std::string bytes;
        std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
        bytes.resize(size + 1);  // one more byte to see the end without a second call
        std::size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
            const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, sentence);
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(filled);
        return bytes;
    }

    void writeAtomically(const fs::path& path, std::string_view bytes) override {
        const std::string sentence = "Couldn't save " + quoted(path);
        const fs::path dir = parentOf(path);
        const std::string prefix = "." + file_url::lastPathComponent(path) + ".";

        fs::path temporary;
        Descriptor fd;
        for (int attempt = 0; !fd.valid(); ++attempt) {
            temporary = dir / (prefix + randomSuffix() + ".tmp");
            fd = openPath(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
            if (!fd.valid() && (errno != EEXIST || attempt == 100)) fail(errno, sentence);
        }

        int error = writeAll(fd.get(), bytes.data(), bytes.size());
        if (!error) error = fsyncDescriptor(fd.get());
        if (const int closeError = fd.close(); !error) error = closeError;
        if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
        if (error) {
            ::unlink(temporary.c_str());
            fail(error, sentence);
        }
        if (const int syncError = syncPath(dir)) fail(syncError, sentence);
    }

    std::optional<Timestamp> modificationDate(const fs::path& path) noexcept override {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        return timestampOf(st.st_mtim);
    }

    void sync(const fs::path& path) override {
        if (const int error = syncPath(path)) fail(error, "Couldn't save " + quoted(path));
    }

    fs::path resolve(const fs::path& path) override {
        const std::string sentence = "Couldn't find the location of " + quoted(path);
        fs::path current = path;
        for (int links = 0;; ++links) {
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(current, ec);
            if (ec) throw std::system_error(ec, sentence);
            // weakly_canonical stops at the first component that does not exist, and a link
            // whose target is missing does not exist to it: follow such a link here.
            const auto link = firstLink(resolved);
            if (!link) return resolved;
            if (links == 40) fail(ELOOP, sentence);
            const fs::path target = fs::read_symlink(link->first, ec);
            if (ec) throw std::system_error(ec, sentence);
            current = target.is_absolute() ? target : link->first.parent_path() / target;
            for (auto rest = link->second; rest != resolved.end(); ++rest) current /= *rest;
        }
    }

    bool leadsBelow(const fs::path& dir,
                    const std::vector<std::string>& relatives) noexcept override {
        const Descriptor base = openPath(dir, O_PATH | O_DIRECTORY);
        if (!base.valid()) return false;
        std::optional<struct stat> baseStatus;  // needed only where a link is followed
        for (const auto& relative : relatives) {
            if (!leadsBelow(base.get(), baseStatus, relative)) return false;
        }
        return true;
    }

    void createDirectoryUnflushed(const fs::path& dir) override {
        if (::mkdir(dir.c_str(), 0777) == 0) return;
        int error = errno;
        struct stat st;
        if (error == EEXIST)
            error = ::stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (error) fail(error, "Couldn't create the folder " + quoted(dir));
    }

    void syncEach(const std::vector<fs::path>& paths) override {
        // Write-back of every file starts before the first flush waits, so that the block
        // allocations of all of them join the journal's running transaction.
        for (const auto& path : paths) {
            const Descriptor fd = openPath(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
            // A failure here shows again in the flush below, which reports it.
            if (fd.valid()) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        // Then a few flushes at a time: the journal serves flushes that wait together with one
        // commit, where one flush after another would wait for a commit each.
        std::vector<int> errors(paths.size(), 0);
        parallel::forEachIndex(paths.size(), flushThreads,
                               [&](std::size_t i) noexcept { errors[i] = syncPath(paths[i]); });
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (errors[i]) fail(errors[i], "Couldn't save " + quoted(paths[i]));
        }
    }

  private:
    // The kernel's own check: openat2 with RESOLVE_BENEATH refuses every step outside `dir`,
    // an absolute link or ".." above it included. Kernels without openat2 confirm nothing.
    static bool leadsBelow(int dir, std::optional<struct stat>& dirStatus,
                           const std::string& relative) {
        if (relative.empty() || relative.find('\0') != std::string::npos) return false;
        // Plain names without a link among them always lead strictly below; the usual case.
        if (plainNames(relative) && openBeneath(dir, relative, RESOLVE_NO_SYMLINKS).valid()) {
            return true;
        }
        const Descriptor item = openBeneath(dir, relative, 0);
        struct stat st;
        if (!item.valid() || ::fstat(item.get(), &st) != 0) return false;
        if (!dirStatus) {
            dirStatus.emplace();
            if (::fstat(dir, &*dirStatus) != 0) {
                dirStatus.reset();
                return false;
            }
        }
        // A link back to `dir` itself stays inside it, but is not below it.
        return st.st_dev != dirStatus->st_dev || st.st_ino != dirStatus->st_ino;
    }

    // Whether `relative` holds neither an empty component nor "." nor "..".
    static bool plainNames(std::string_view relative) {
        for (std::size_t start = 0; start <= relative.size();) {
            const std::size_t end = std::min(relative.find('/', start), relative.size());
            const std::string_view part = relative.substr(start, end - start);
            if (part.empty() || part == "." || part == "..") return false;
            start = end + 1;
        }
        return true;
    }

    static Descriptor openBeneath(int dir, const std::string& relative, std::uint64_t moreResolve) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | moreResolve;
        long fd;
        do {
            fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        return Descriptor(fd < 0 ? -1 : static_cast<int>(fd));
    }

    // The first prefix of the absolute `path` that is a symbolic link, with the position of
    // the components after it; none when there is none.
    static std::optional<std::pair<fs::path, fs::path::iterator>> firstLink(const fs::path& path) {
        struct stat st;
        // An existing item that is no link: its canonical prefix holds no link either.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return std::nullopt;
        fs::path prefix;
        for (auto it = path.begin(); it != path.end(); ++it) {
            prefix /= *it;
            if (::lstat(prefix.c_str(), &st) != 0) return std::nullopt;  // nothing more below
            if (S_ISLNK(st.st_mode)) return std::pair{prefix, std::next(it)};
        }
        return std::nullopt;
    }

    // Creates `dir` and its missing parents, flushing each new entry's parent; 0 or the errno.
    static int makeDirectories(const fs::path& dir) {
        if (::mkdir(dir.c_str(), 0777) == 0) return syncPath(parentOf(dir));
        int error = errno;
        if (error == ENOENT) {
            const fs::path parent = dir.parent_path();
            if (parent.empty() || parent == dir) return error;
            if (const int parentError = makeDirectories(parent)) return parentError;
            if (::mkdir(dir.c_str(), 0777) == 0) return syncPath(parentOf(dir));
            error = errno;
        }
        if (error == EEXIST) {
            struct stat st;
            if (::stat(dir.c_str(), &st) != 0) return errno;
            return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        }
        return error;
    }
};

}  // namespace

std::shared_ptr<FileSystem> systemFileSystem() {
    static const std::shared_ptr<FileSystem> instance = std::make_shared<SystemFileSystem>();
    return instance;
}

}  // namespace zuvo
