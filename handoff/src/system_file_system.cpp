// The real file system, on POSIX calls: every descriptor close-on-exec, every write, flush and
// close checked, copies through the kernel's own mechanisms where it offers them.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "file_copy.hpp"
#include "file_url.hpp"
#include "parallel.hpp"
#include "private_modes.hpp"
#include "random_bytes.hpp"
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

// A failure that the system's reason would not describe: what() is the sentence alone, and the
// code is for callers that tell failures apart.
class StatedFailure final : public std::system_error {
  public:
    StatedFailure(std::errc code, std::string sentence)
        : std::system_error(std::make_error_code(code)), sentence_(std::move(sentence)) {}
    const char* what() const noexcept override { return sentence_.c_str(); }

  private:
    std::string sentence_;
};

// The lexical parent, "." for a bare name.
fs::path parentOf(const fs::path& path) {
    fs::path parent = file_url::withoutTrailingSlash(path).parent_path();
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

// The identity of a directory, to tell that a path or ".." still leads to the same one.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

int identityOf(int fd, Identity& identity) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    identity = {st.st_dev, st.st_ino};
    return 0;
}

// Opens the directory at `path`, without following a link in its last component, and only if
// it is still the directory `expected`; 0 or the errno.
int openVerified(const fs::path& path, const Identity& expected, Descriptor& out) {
    Descriptor fd = openPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd.valid()) return errno;
    Identity identity;
    if (const int error = identityOf(fd.get(), identity)) return error;
    if (identity != expected) return ESTALE;
    out = std::move(fd);
    return 0;
}

// The names of an open directory's entries, "." and ".." excluded, with whether each is known
// to be a directory. Reads through the descriptor itself, so that it needs no second one.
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

// The removal of everything below an open directory, never following a link and holding at
// most two descriptors whatever the depth: it goes down into one subdirectory at a time and back
// up through "..", checking that ".." is still the directory it came from. When descriptors run
// out, it closes the one it holds and reopens by path, checked the same way. The first failure
// is returned, after every entry that could be reached has been tried.
class TreeRemoval {
  public:
    explicit TreeRemoval(fs::path top) : top_(std::move(top)) {}

    int run(Descriptor dir) {
        Identity identity;
        if (const int error = identityOf(dir.get(), identity)) return error;
        levels_.push_back({{}, identity, {}});
        clear(dir.get());
        for (;;) {
            Level& here = levels_.back();
            if (!here.subdirectories.empty()) {
                const std::string name = std::move(here.subdirectories.back());
                here.subdirectories.pop_back();
                descend(dir, name);
                if (!dir.valid()) return firstError_;
                continue;
            }
            if (levels_.size() == 1) return firstError_;
            const std::string name = std::move(levels_.back().name);
            levels_.pop_back();
            if (const int error = ascend(dir)) {
                note(error);
                return firstError_;  // the way back is lost: nothing more is touched
            }
            if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) note(errno);
        }
    }

  private:
    struct Level {
        std::string name;  // in its parent; empty for the top
        Identity identity;
        std::vector<std::string> subdirectories;  // still to be removed
    };

    void note(int error) {
        if (error && error != ENOENT && !firstError_) firstError_ = error;
    }

    fs::path pathOf(std::size_t depth) const {
        std::string path = top_.native();
        for (std::size_t i = 1; i < depth; ++i) path += "/" + levels_[i].name;
        return path;
    }

    // Removes what can go at once from the directory `fd`; keeps the subdirectories that are not
    // empty for later.
    void clear(int fd) {
        std::vector<std::pair<std::string, bool>> entries;
        note(entriesOf(fd, entries));
        for (const auto& [name, isDirectory] : entries) {
            int unlinkError = 0;
            if (!isDirectory) {
                if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
                unlinkError = errno;
                if (unlinkError != EISDIR && unlinkError != EPERM) {
                    note(unlinkError);
                    continue;
                }
            }
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) continue;
            const int error = errno;
            if (error == ENOTEMPTY || error == EEXIST) {
                levels_.back().subdirectories.push_back(name);
            } else {
                note(error == ENOTDIR && unlinkError ? unlinkError : error);
            }
        }
    }

    // Moves `dir` down into its subdirectory `name` and clears it. On failure `dir` stays where
    // it was, or is invalid when even that is lost.
    void descend(Descriptor& dir, const std::string& name) {
        Descriptor child = openPath(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        Identity identity;
        if (!child.valid()) {
            int error = errno;
            if (error != EMFILE && error != ENFILE) return note(error);
            struct stat st;
            if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return note(errno);
            }
            if (!S_ISDIR(st.st_mode)) return note(ENOTDIR);
            identity = {st.st_dev, st.st_ino};
            const std::size_t depth = levels_.size();
            dir.close();
            error = openVerified(pathOf(depth).native() + "/" + name, identity, child);
            if (error) {
                note(error);
                if (const int back = openVerified(pathOf(depth), levels_.back().identity, dir)) {
                    note(back);
                }
                return;
            }
        } else if (const int error = identityOf(child.get(), identity)) {
            return note(error);
        }
        dir = std::move(child);
        levels_.push_back({name, identity, {}});
        clear(dir.get());
    }

    // Moves `dir` up to the directory of the last level; 0 or the errno.
    int ascend(Descriptor& dir) {
        const Identity& expected = levels_.back().identity;
        Descriptor parent = openPath(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!parent.valid()) {
            if (errno != EMFILE && errno != ENFILE) return errno;
            dir.close();
            return openVerified(pathOf(levels_.size()), expected, dir);
        }
        Identity identity;
        if (const int error = identityOf(parent.get(), identity)) return error;
        if (identity != expected) return ESTALE;
        dir = std::move(parent);
        return 0;
    }

    static Descriptor openPath(int dirFd, const std::string& name, int flags) {
        int fd;
        do {
            fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return Descriptor(fd);
    }

    fs::path top_;
    std::vector<Level> levels_;
    int firstError_ = 0;
};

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

// The temporary file behind an atomic write of the file named `name`: ".<name>.<16 hex>.tmp".
constexpr std::size_t temporaryNonceBytes = 8;

std::string temporaryName(const std::string& name) {
    return "." + name + "." +
           random_bytes::hex(temporaryNonceBytes, "Couldn't make a temporary file name") + ".tmp";
}

bool isTemporaryNameOf(std::string_view candidate, const std::string& name) {
    const std::string prefix = "." + name + ".";
    constexpr std::string_view suffix = ".tmp";
    if (!candidate.starts_with(prefix) || !candidate.ends_with(suffix)) return false;
    const std::string_view nonce =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    return nonce.size() == 2 * temporaryNonceBytes &&
           std::all_of(nonce.begin(), nonce.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Takes `fd`'s exclusive lock; 0, EWOULDBLOCK when `wait` is false and another holds it, or the
// errno.
int lockDescriptor(int fd, bool wait) noexcept {
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Whether the item open as `fd` has been unlinked.
bool unlinked(int fd) noexcept {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// Removes the temporary files that writers of `dir`/`name` left when they crashed: those whose
// lock no one holds. A live writer holds its file's lock from just after creating it until it
// has been renamed. Failures are dropped; the next write tries again.
void clearStaleTemporaries(const fs::path& dir, const std::string& name) noexcept {
    try {
        Descriptor dirFd = openPath(dir, O_RDONLY | O_DIRECTORY);
        if (!dirFd.valid()) return;
        std::vector<std::pair<std::string, bool>> entries;
        if (entriesOf(dirFd.get(), entries) != 0) return;
        for (const auto& [entry, isDirectory] : entries) {
            if (isDirectory || !isTemporaryNameOf(entry, name)) continue;
            const int fd = ::openat(dirFd.get(), entry.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) continue;
            const Descriptor temporary(fd);
            if (lockDescriptor(temporary.get(), false) != 0) continue;
            // Still the file that was locked, not one that took its name since.
            struct stat locked, named;
            if (::fstat(temporary.get(), &locked) != 0 ||
                ::fstatat(dirFd.get(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
                continue;
            }
            ::unlinkat(dirFd.get(), entry.c_str(), 0);
        }
    } catch (...) {
    }
}

class FlockLock final : public FileSystem::Lock {
  public:
    explicit FlockLock(Descriptor fd) noexcept : fd_(std::move(fd)) {}

  private:
    Descriptor fd_;  // closing it releases the lock
};

// The failure of a step that creates a directory: the errno, the folder it concerns, and
// whether it was the flush of that folder.
struct DirectoryFailure {
    int error = 0;
    fs::path folder;
    bool flushing = false;
};

[[noreturn]] void fail(const DirectoryFailure& failure) {
    fail(failure.error,
         (failure.flushing ? "Couldn't save the folder " : "Couldn't create the folder ") +
             quoted(failure.folder));
}

// Gives the owner of the directory `dir`, just made, all of its mode and, with `flush`, flushes
// its entry; when that fails, removes it again.
DirectoryFailure settleNewDirectory(const fs::path& dir, bool flush) {
    if (const int error =
            private_modes::restoreOwnerOfDirectory(dir.c_str(), private_modes::directory)) {
        ::rmdir(dir.c_str());
        return {error, dir};
    }
    if (!flush) return {};
    const fs::path parent = parentOf(dir);
    if (const int error = syncPath(parent)) {
        ::rmdir(dir.c_str());
        return {error, parent, true};
    }
    return {};
}

class SystemFileSystem final : public FileSystem {
  public:
    // How many flushes syncEach keeps waiting at once, and from how many items on one file
    // system it flushes that file system whole instead.
    static constexpr std::size_t flushThreads = 8;
    static constexpr std::size_t wholeFileSystemFrom = 256;

    void createDirectories(const fs::path& dir) override {
        if (const DirectoryFailure failure = makeDirectories(dir); failure.error) fail(failure);
    }

    void createDirectory(const fs::path& dir) override { makeOneDirectory(dir, true); }

    void createDirectoryUnflushed(const fs::path& dir) override { makeOneDirectory(dir, false); }

    Status status(const fs::path& path) noexcept override {
        // Nothing there, as a missing item or a file on the way tells; else the reason.
        const auto unknown = [](Status result) {
            if (errno != ENOENT && errno != ENOTDIR) {
                result.error = std::error_code(errno, std::generic_category());
            }
            return result;
        };
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return unknown({});
        Status result;
        if (S_ISLNK(st.st_mode)) {
            result.symlink = true;
            if (::stat(path.c_str(), &st) != 0) return unknown(result);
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

    void copyFileUnflushedStoppable(const fs::path& from, const fs::path& to,
                                    const std::stop_token& stop) override {
        copy(from, to, false, &stop);
    }

    // Copies as copyFile does; `flush` says whether the copy is flushed before it is closed, and
    // a `stop` that is requested stops it.
    static void copy(const fs::path& from, const fs::path& to, bool flush,
                     const std::stop_token* stop = nullptr) {
        const std::string sentence = "Couldn't copy " + quoted(from);
        struct stat st;
        Descriptor source = openRegularFile(from, sentence, EOPNOTSUPP, st);

        const mode_t mode = private_modes::ofCopy(st.st_mode);
        Descriptor target = openPath(to, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, mode);
        if (!target.valid()) fail(errno, sentence);

        file_copy::Strategies strategies;
        if (stop && stop->stop_possible()) {
            strategies.stopped = [stop] { return stop->stop_requested(); };
        }
        file_copy::Outcome copied;
        copied.error = private_modes::restoreOwner(target.get(), mode);
        if (!copied.error) {
            copied = file_copy::copyContents(source.get(), target.get(), st, strategies);
        }
        int error = copied.error;
        if (!error && !copied.sourceChanged && flush) error = fsyncDescriptor(target.get());
        if (const int closeError = target.close(); !error) error = closeError;
        if (error || copied.sourceChanged) ::unlink(to.c_str());
        // A copy that failed while its source changed failed because of the change.
        if (copied.sourceChanged) {
            throw StatedFailure(std::errc::resource_unavailable_try_again,
                                quoted(from) + " changed while it was being copied");
        }
        if (error) fail(error, sentence);
    }

    void rename(const fs::path& from, const fs::path& to) override {
        const std::string sentence = "Couldn't move " + quoted(from) + " to " + quoted(to);
        if (const int error = renameNoReplace(from, to)) fail(error, sentence);
        // Renamed: from here on the call succeeds. Readers may already have seen the new name,
        // so a failed flush can neither be undone nor be reported as if nothing had happened.
        const fs::path toParent = parentOf(to);
        const fs::path fromParent = parentOf(from);
        syncPath(toParent);
        if (fromParent != toParent) syncPath(fromParent);
    }

    void renameWithoutFlush(const fs::path& from, const fs::path& to) override {
        if (const int error = renameNoReplace(from, to)) {
            fail(error, "Couldn't move " + quoted(from) + " to " + quoted(to));
        }
    }

    void removeAll(const fs::path& item) override {
        const std::string sentence = "Couldn't remove " + quoted(item);
        const fs::path path = file_url::withoutTrailingSlash(item);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) fail(errno, sentence);
        if (!S_ISDIR(st.st_mode)) {
            if (::unlink(path.c_str()) != 0) fail(errno, sentence);
            return;
        }
        // An empty directory goes without a descriptor, which may be the last one to be had.
        if (::rmdir(path.c_str()) == 0) return;
        if (errno != ENOTEMPTY && errno != EEXIST) fail(errno, sentence);
        Descriptor dir = openPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!dir.valid()) fail(errno, sentence);
        const int error = TreeRemoval(path).run(std::move(dir));
        if (::rmdir(path.c_str()) != 0) fail(error ? error : errno, sentence);
    }

    void createEmptyFile(const fs::path& path) override {
        const std::string sentence = "Couldn't create the file " + quoted(path);
        const fs::path parent = parentOf(path);
        const std::string name = file_url::lastPathComponent(path);
        // Made through a descriptor of its directory, then checked against the directory's name:
        // a directory renamed away during the call (a job withdrawn while it is being claimed)
        // must not receive the file, which a walk of the whole path could give it.
        Descriptor dir = openPath(parent, O_RDONLY | O_DIRECTORY | O_NOCTTY);
        if (!dir.valid()) fail(errno, sentence);
        // Private; what a umask takes from its owner costs nothing, as it is never opened again.
        Descriptor fd;
        do {
            fd = Descriptor(::openat(dir.get(), name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                                     private_modes::file));
        } while (!fd.valid() && errno == EINTR);
        if (!fd.valid()) fail(errno, sentence);
        if (const int error = fd.close()) {
            ::unlinkat(dir.get(), name.c_str(), 0);
            fail(error, sentence);
        }
        struct stat made, named;
        if (::fstat(dir.get(), &made) != 0 || ::stat(parent.c_str(), &named) != 0 ||
            made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
            ::unlinkat(dir.get(), name.c_str(), 0);
            fail(ENOENT, sentence);
        }
    }

    void removeFileFrom(const fs::path& dir, const std::string& name) override {
        const std::string sentence = "Couldn't remove " + quoted(fs::path(dir) / name);
        const Descriptor dirFd = openPath(file_url::withoutTrailingSlash(dir),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
        if (!dirFd.valid()) fail(errno, sentence);
        if (::unlinkat(dirFd.get(), name.c_str(), 0) != 0) fail(errno, sentence);
        if (const int error = fsyncDescriptor(dirFd.get())) fail(error, sentence);
    }

    std::string readFile(const fs::path& path, std::size_t limit) override {
        const std::string sentence = "Couldn't read " + quoted(path);
        struct stat st;
        Descriptor fd = openRegularFile(path, sentence, EINVAL, st);
        // The stated size only guides the first allocation, and only up to the limit: a sparse
        // file may state any size, and a file of /proc states none.
        const std::size_t stated = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
        if (stated > limit) fail(EFBIG, sentence);
        const std::size_t most =
            limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;

        std::string bytes;
        bytes.resize(stated + 1);  // one more byte to see the end without a second call
        std::size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                // Grown while being read: never beyond one byte more than the limit.
                if (filled > limit) fail(EFBIG, sentence);
                bytes.resize(std::min(bytes.size() * 2 + 4096, most));
            }
            const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, sentence);
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        if (filled > limit) fail(EFBIG, sentence);
        bytes.resize(filled);
        return bytes;
    }

    void writeAtomically(const fs::path& path, std::string_view bytes) override {
        const std::string sentence = "Couldn't save " + quoted(path);
        const fs::path dir = parentOf(path);
        const std::string name = file_url::lastPathComponent(path);

        // The temporary file is locked while it exists under its name, so that a clean-up of
        // crashed writers' files passes it by. A clean-up may take it in the moment before the
        // lock: then another name is tried.
        fs::path temporary;
        Descriptor fd;
        for (int attempt = 0; !fd.valid(); ++attempt) {
            temporary = dir / temporaryName(name);
            fd = openPath(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, private_modes::file);
            if (!fd.valid()) {
                if (errno != EEXIST || attempt == 100) fail(errno, sentence);
                continue;
            }
            if (const int error = private_modes::restoreOwner(fd.get(), private_modes::file)) {
                ::unlink(temporary.c_str());
                fail(error, sentence);
            }
            if (const int error = lockDescriptor(fd.get(), true)) {
                ::unlink(temporary.c_str());
                fail(error, sentence);
            }
            if (unlinked(fd.get())) {
                if (attempt == 100) fail(ENOENT, sentence);
                fd.close();
            }
        }

        int error = writeAll(fd.get(), bytes.data(), bytes.size());
        if (!error) error = fsyncDescriptor(fd.get());
        if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
        if (error) {
            ::unlink(temporary.c_str());
            fail(error, sentence);
        }
        // Replaced: from here on the call succeeds.
        fd.close();
        syncPath(dir);
        clearStaleTemporaries(dir, name);
    }

    std::optional<Timestamp> modificationDate(const fs::path& path) noexcept override {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        return timestampOf(st.st_mtim);
    }

    void sync(const fs::path& path) override {
        if (const int error = syncPath(path)) fail(error, "Couldn't save " + quoted(path));
    }

    void syncEach(const std::vector<fs::path>& paths) override {
        // Write-back of every file starts before the first flush waits, so that the block
        // allocations of all of them join the journal's running transaction. On the way, each
        // item's file system, or none where it cannot be opened (the flushes below report that).
        std::vector<std::optional<dev_t>> devices(paths.size());
        parallel::forEachIndex(paths.size(), flushThreads, [&](std::size_t i) noexcept {
            const Descriptor fd = openPath(paths[i], O_RDONLY | O_NOCTTY | O_NONBLOCK);
            struct stat st;
            if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return;
            if (S_ISREG(st.st_mode)) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
            devices[i] = st.st_dev;
        });
        const bool oneFileSystem =
            !devices.empty() && std::all_of(devices.begin(), devices.end(), [&](const auto& d) {
                return d && *d == *devices.front();
            });
        // Very many items of one file system: flushing it whole, with one commit and one flush
        // of the device's cache, is as strong and costs far less than a flush for each. Items
        // of their own (a submission's) keep their own flushes, which other writers' data on
        // the file system cannot hold up as much.
        if (oneFileSystem && paths.size() >= wholeFileSystemFrom) {
            const Descriptor anyItem = openPath(paths.front(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            // A failure is looked for item by item below, to name the one that failed.
            if (anyItem.valid() && ::syncfs(anyItem.get()) == 0) return;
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

    std::unique_ptr<Lock> lockDirectory(const fs::path& dir) override { return lockOf(dir, true); }

    std::unique_ptr<Lock> tryLockDirectory(const fs::path& dir) override {
        return lockOf(dir, false);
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

    static std::unique_ptr<Lock> lockOf(const fs::path& dir, bool wait) {
        const std::string sentence = "Couldn't lock the folder " + quoted(dir);
        Descriptor fd = openPath(file_url::withoutTrailingSlash(dir),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
        if (!fd.valid()) fail(errno, sentence);
        if (const int error = lockDescriptor(fd.get(), wait)) {
            if (error == EWOULDBLOCK) return nullptr;
            fail(error, sentence);
        }
        // Removed while the lock was awaited: there is nothing left to hold.
        if (unlinked(fd.get())) fail(ENOENT, sentence);
        return std::make_unique<FlockLock>(std::move(fd));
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

    // Creates exactly `dir`, flushing its entry with `flush`.
    static void makeOneDirectory(const fs::path& dir, bool flush) {
        if (::mkdir(dir.c_str(), private_modes::directory) != 0) {
            fail(errno, "Couldn't create the folder " + quoted(dir));
        }
        if (const DirectoryFailure failure = settleNewDirectory(dir, flush); failure.error) {
            fail(failure);
        }
    }

    // Creates `dir` and its missing parents, flushing each new entry's parent.
    static DirectoryFailure makeDirectories(const fs::path& dir) {
        if (::mkdir(dir.c_str(), private_modes::directory) == 0) {
            return settleNewDirectory(dir, true);
        }
        int error = errno;
        if (error == ENOENT) {
            const fs::path parent = dir.parent_path();
            if (parent.empty() || parent == dir) return {error, dir};
            if (const DirectoryFailure failure = makeDirectories(parent); failure.error) {
                return failure;
            }
            if (::mkdir(dir.c_str(), private_modes::directory) == 0) {
                return settleNewDirectory(dir, true);
            }
            error = errno;
        }
        if (error == EEXIST) {
            struct stat st;
            if (::stat(dir.c_str(), &st) != 0) return {errno, dir};
            return S_ISDIR(st.st_mode) ? DirectoryFailure{} : DirectoryFailure{ENOTDIR, dir};
        }
        return {error, dir};
    }
};

}  // namespace

std::shared_ptr<FileSystem> systemFileSystem() {
    static const std::shared_ptr<FileSystem> instance = std::make_shared<SystemFileSystem>();
    return instance;
}

}  // namespace zuvo
