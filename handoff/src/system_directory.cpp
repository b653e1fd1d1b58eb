#include "system_directory.hpp"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "file_copy.hpp"
#include "file_url.hpp"
#include "parallel.hpp"
#include "posix_io.hpp"
#include "private_modes.hpp"
#include "quoted_name.hpp"
#include "tree_removal.hpp"

namespace zuvo::system_directory {
namespace {

namespace fs = std::filesystem;
using namespace posix_io;
using Directory = FileSystem::Directory;
using File = FileSystem::File;
using Handle = FileSystem::Handle;

// What the handles opened from one directory, and those made in them, learn once and share.
class Shared {
  public:
    // Whether a clone into these directories is worth trying: none is once one was refused.
    bool mayClone() const noexcept { return !cloneRefused_.load(std::memory_order_relaxed); }
    void cloneRefused() noexcept { cloneRefused_.store(true, std::memory_order_relaxed); }
    // The same for hard links.
    bool mayLink() const noexcept { return !linkRefused_.load(std::memory_order_relaxed); }
    void linkRefused() noexcept { linkRefused_.store(true, std::memory_order_relaxed); }

    // Whether what is made here needs its owner's mode given back, as the umask tells.
    bool restoresOwner() noexcept {
        std::call_once(umaskRead_, [this] { sparesOwner_ = private_modes::umaskSparesOwner(); });
        return !sparesOwner_;
    }

  private:
    std::atomic<bool> cloneRefused_{false};
    std::atomic<bool> linkRefused_{false};
    std::once_flag umaskRead_;
    bool sparesOwner_ = false;
};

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

// A file made in a directory held open, open for writing until it goes.
class SystemFile final : public File {
  public:
    SystemFile(Descriptor fd, fs::path path) noexcept
        : fd_(std::move(fd)), path_(std::move(path)) {}

    int descriptor() const noexcept { return fd_.get(); }
    void adopt(Descriptor fd) noexcept { fd_ = std::move(fd); }
    const fs::path& path() const noexcept override { return path_; }
    void sync() override {
        if (const int error = fsyncDescriptor(fd_.get()))
            throw posixError("Couldn't save", path_, error);
    }
    void append(std::string_view bytes) override {
        if (const int error = writeAll(fd_.get(), bytes.data(), bytes.size()))
            throw posixError("Couldn't save", path_, error);
    }

  private:
    Descriptor fd_;
    fs::path path_;
};

// A regular file opened for reading.
class SystemInput final : public FileSystem::Input {
  public:
    SystemInput(Descriptor fd, const struct stat& st, fs::path path) noexcept
        : fd_(std::move(fd)), status_(st), path_(std::move(path)) {}

    int descriptor() const noexcept { return fd_.get(); }
    const struct stat& opened() const noexcept { return status_; }
    const fs::path& path() const noexcept override { return path_; }
    FileSystem::Identity identity() const noexcept override {
        return {static_cast<std::uint64_t>(status_.st_dev),
                static_cast<std::uint64_t>(status_.st_ino)};
    }
    std::uint64_t size() const noexcept override {
        return static_cast<std::uint64_t>(status_.st_size);
    }
    std::size_t read(std::uint64_t offset, char* buffer, std::size_t length) override {
        const ssize_t n = retrying(
            [&] { return ::pread(fd_.get(), buffer, length, static_cast<off_t>(offset)); });
        if (n < 0) throw posixError("Couldn't read", path_, errno);
        return static_cast<std::size_t>(n);
    }

  private:
    Descriptor fd_;
    struct stat status_;
    fs::path path_;
};

// Starts writing back what was written to `fd`, so that its flush finds it on the way, and the
// block allocations of many such files join one commit of the journal.
void startWriteBack(int fd) noexcept {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Device and inode together tell one file from another; an inode number alone repeats across file
// systems.
FileSystem::Identity identityFrom(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// `relative` (names joined by "/") opened below `dir` by plain names, no link among them, with
// `flags` for the last (O_NOFOLLOW among them): for kernels without openat2. Invalid with errno
// set on failure: EXDEV for an empty name, "." or "..", ELOOP for a link on the way.
Descriptor openBeneathByNames(int dir, std::string_view relative, int flags) {
    Descriptor held;
    int at = dir;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string part(relative.substr(start, end - start));
        if (part.empty() || part == "." || part == "..") {
            errno = EXDEV;
            return Descriptor();
        }
        if (end == relative.size()) return openAt(at, part.c_str(), flags);
        // O_PATH: a folder on the way needs only to be searchable, as for the kernel's walk.
        Descriptor next = openAt(at, part.c_str(), O_PATH | O_NOFOLLOW);
        if (!next.valid()) return next;
        struct stat st;
        if (::fstat(next.get(), &st) != 0) return Descriptor();
        if (!S_ISDIR(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return Descriptor();
        }
        held = std::move(next);
        at = held.get();
        start = end + 1;
    }
}

// `relative` opened below `dir` as a job's file is: the way never leaves `dir` (an absolute link,
// or a ".." or a link that climbs above it, fails with EXDEV) and the last component is never a
// link (ELOOP, or with O_PATH the link itself). `flags` holds O_NOFOLLOW. Where the kernel lacks
// openat2, by plain names without any link. Invalid with errno set on failure.
Descriptor openBeneath(int dir, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename meanwhile kept the kernel from making sure of a "..": tried again.
    constexpr int attempts = 8;
    long fd = -1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fd = retrying(
            [&] { return ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how); });
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd < 0 && errno == ENOSYS) return openBeneathByNames(dir, relative, flags);
    return Descriptor(fd < 0 ? -1 : static_cast<int>(fd));
}

class SystemDirectory final : public Directory {
  public:
    // Its file system `device` where known (that of the directory it was made in), else asked
    // when needed, as its inode is.
    SystemDirectory(Descriptor fd, fs::path path, std::optional<std::uint64_t> device,
                    std::shared_ptr<Shared> shared) noexcept
        : fd_(std::move(fd)),
          path_(std::move(path)),
          device_(device.value_or(0)),
          deviceKnown_(device.has_value()),
          shared_(std::move(shared)) {}

    int descriptor() const noexcept { return fd_.get(); }

    const fs::path& path() const noexcept override { return path_; }
    FileSystem::Identity identity() const noexcept override {
        if (!inodeKnown_.load(std::memory_order_acquire)) {
            struct stat st;
            if (::fstat(fd_.get(), &st) == 0) {
                device_.store(static_cast<std::uint64_t>(st.st_dev), std::memory_order_relaxed);
                inode_.store(static_cast<std::uint64_t>(st.st_ino), std::memory_order_relaxed);
                deviceKnown_.store(true, std::memory_order_release);
                inodeKnown_.store(true, std::memory_order_release);
            }
        }
        return {device_.load(std::memory_order_relaxed), inode_.load(std::memory_order_relaxed)};
    }
    std::uint64_t device() const noexcept {
        if (deviceKnown_.load(std::memory_order_acquire)) {
            return device_.load(std::memory_order_relaxed);
        }
        return identity().device;
    }

    std::vector<std::string> list() override {
        constexpr std::string_view verb = "Couldn't list the folder";
        if (::lseek(fd_.get(), 0, SEEK_SET) != 0) throw posixError(verb, path_, errno);
        std::vector<std::pair<std::string, bool>> entries;
        if (const int error = entriesOf(fd_.get(), entries)) throw posixError(verb, path_, error);
        std::vector<std::string> names;
        names.reserve(entries.size());
        for (auto& entry : entries) names.push_back(std::move(entry.first));
        return names;
    }

    FileSystem::Status status(const std::string& name) noexcept override {
        // Nothing there, as a missing item or a file on the way tells; else the reason.
        const auto unknown = [](FileSystem::Status result) {
            if (errno != ENOENT && errno != ENOTDIR) {
                result.error = std::error_code(errno, std::generic_category());
            }
            return result;
        };
        struct stat st;
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return unknown({});
        FileSystem::Status result;
        if (S_ISLNK(st.st_mode)) {
            result.symlink = true;
            if (::fstatat(fd_.get(), name.c_str(), &st, 0) != 0) return unknown(result);
        }
        using Type = FileSystem::Type;
        result.type = S_ISREG(st.st_mode)   ? Type::regular
                      : S_ISDIR(st.st_mode) ? Type::directory
                                            : Type::other;
        if (S_ISREG(st.st_mode)) result.size = static_cast<std::uint64_t>(st.st_size);
        return result;
    }

    // For a link this is the identity of the link, not of its target. Every failure gives nullopt,
    // so a caller cannot tell a missing entry from an unreadable one.
    std::optional<FileSystem::Identity> identityOf(const std::string& name) noexcept override {
        struct stat st;
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return identityFrom(st);
    }

    std::optional<Timestamp> modificationDate(const std::string& name) noexcept override {
        struct stat st;
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return timestampOf(st.st_mtim);
    }

    std::unique_ptr<Directory> openDirectory(const std::string& name) override {
        return openShared(fd_.get(), name, file_url::appending(path_, name), shared_);
    }

    std::unique_ptr<Directory> createDirectory(const std::string& name) override {
        fs::path shown = file_url::appending(path_, name);
        if (::mkdirat(fd_.get(), name.c_str(), private_modes::directory) != 0) {
            throw posixError("Couldn't create the folder", shown, errno);
        }
        Descriptor fd =
            openAt(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
        int error = fd.valid() ? 0 : errno;
        if (!error && shared_->restoresOwner()) {
            error = private_modes::restoreOwner(fd.get(), private_modes::directory);
        }
        if (error) {
            ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR);
            throw posixError("Couldn't create the folder", shown, error);
        }
        return std::make_unique<SystemDirectory>(std::move(fd), std::move(shown), device(),
                                                 shared_);
    }

    std::unique_ptr<File> copyFile(const fs::path& from, const std::string& name,
                                   const std::stop_token& stop,
                                   const FileSystem::CopyProgress& progress) override {
        struct stat st;
        const Descriptor source = openRegularFileAt(AT_FDCWD, from.c_str(), O_NONBLOCK,
                                                    "Couldn't copy", from, EOPNOTSUPP, st);
        return copyFrom(source.get(), st, name, from, stop, progress);
    }

    std::unique_ptr<File> linkOrCopy(File& original, const std::string& name,
                                     const std::stop_token& stop,
                                     const FileSystem::CopyProgress& progress) override {
        const auto* file = dynamic_cast<const SystemFile*>(&original);
        if (!file) throw posixError("Couldn't copy", original.path(), EINVAL);
        if (shared_->mayLink()) {
            // Through the descriptor, so that the link is to the very file held open, whatever
            // has become of its names.
            const std::string held = "/proc/self/fd/" + std::to_string(file->descriptor());
            if (::linkat(AT_FDCWD, held.c_str(), fd_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                return nullptr;
            }
            const int error = errno;
            struct stat st;
            const bool unnamed = ::fstat(file->descriptor(), &st) == 0 && st.st_nlink == 0;
            if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EXDEV ||
                (error == ENOENT && !unnamed) || error == ENOTDIR) {
                // No links here, or no /proc to make them through.
                shared_->linkRefused();
            } else if (error != EMLINK && error != ENOENT) {
                throw posixError("Couldn't save", file_url::appending(path_, name), error);
            }
        }
        struct stat st;
        if (::fstat(file->descriptor(), &st) != 0)
            throw posixError("Couldn't copy", original.path(), errno);
        // The sequential strategies copy from where the descriptor stands.
        if (::lseek(file->descriptor(), 0, SEEK_SET) != 0)
            throw posixError("Couldn't copy", original.path(), errno);
        return copyFrom(file->descriptor(), st, name, original.path(), stop, progress);
    }

    std::unique_ptr<File> copyFrom(FileSystem::Input& from, const std::string& name,
                                   const std::stop_token& stop,
                                   const FileSystem::CopyProgress& progress) override {
        auto* source = dynamic_cast<SystemInput*>(&from);
        if (!source) throw posixError("Couldn't copy", from.path(), EINVAL);
        // The sequential strategies copy from where the descriptor stands.
        if (::lseek(source->descriptor(), 0, SEEK_SET) != 0)
            throw posixError("Couldn't copy", from.path(), errno);
        return copyFrom(source->descriptor(), source->opened(), name, from.path(), stop, progress);
    }

    std::unique_ptr<FileSystem::Input> openFile(const std::string& relative) override {
        constexpr std::string_view verb = "Couldn't open";
        fs::path shown = file_url::appending(path_, relative);
        if (relative.empty() || relative.find('\0') != std::string::npos) {
            throw posixError(verb, shown, ENOENT);
        }
        // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
        Descriptor fd =
            openBeneath(fd_.get(), relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        const int error = !fd.valid() || ::fstat(fd.get(), &st) != 0 ? errno
                          : S_ISDIR(st.st_mode)                      ? EISDIR
                          : !S_ISREG(st.st_mode)                     ? EINVAL
                                                                     : 0;
        if (error == EXDEV) {
            throw StatedFailure(std::errc::cross_device_link,
                                "Couldn't open " + quoted(shown) + ": it leads outside its folder");
        }
        if (error) throw posixError(verb, shown, error);
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
            throw posixError(verb, shown, errno);
        }
        return std::make_unique<SystemInput>(std::move(fd), st, std::move(shown));
    }

    std::unique_ptr<File> createFile(const std::string& name, std::string_view bytes) override {
        Descriptor fd =
            create(name, private_modes::file, "Couldn't save", file_url::appending(path_, name));
        if (const int error = writeAll(fd.get(), bytes.data(), bytes.size())) {
            fd.close();
            ::unlinkat(fd_.get(), name.c_str(), 0);
            throw posixError("Couldn't save", file_url::appending(path_, name), error);
        }
        startWriteBack(fd.get());
        return std::make_unique<SystemFile>(std::move(fd), file_url::appending(path_, name));
    }

    std::string readFile(const std::string& name, std::size_t limit) override {
        constexpr std::string_view verb = "Couldn't read";
        struct stat st;
        const Descriptor fd = openRegularFileAt(fd_.get(), name.c_str(), O_NOFOLLOW | O_NONBLOCK,
                                                verb, name, EINVAL, st);
        return readWhole(fd.get(), st, limit, verb, name);
    }

    std::unique_ptr<File> createEmptyFile(const std::string& name) override {
        // The handle first: once the file exists, nothing may fail for want of memory.
        auto file = std::make_unique<SystemFile>(Descriptor(), file_url::appending(path_, name));
        Descriptor fd =
            openAt(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
        if (!fd.valid()) throw posixError("Couldn't create the file", name, errno);
        file->adopt(std::move(fd));
        return file;
    }

    void removeFile(const std::string& name) override {
        if (::unlinkat(fd_.get(), name.c_str(), 0) != 0)
            throw posixError("Couldn't remove", name, errno);
    }

    void removeAll(const std::string& name) override {
        if (const int error = tree_removal::removeEntry(fd_.get(), name.c_str(),
                                                        file_url::appending(path_, name)))
            throw posixError("Couldn't remove", name, error);
    }

    void removeAllIfSame(const std::string& name, const FileSystem::Identity& expected) override {
        const Identity identity{static_cast<dev_t>(expected.device),
                                static_cast<ino_t>(expected.inode)};
        if (const int error = tree_removal::removeEntryIfSame(
                fd_.get(), name.c_str(), file_url::appending(path_, name), identity))
            throw posixError("Couldn't remove", name, error);
    }

    void touch() override {
        // Both times: a change of the modification time alone is told as IN_MODIFY.
        if (::futimens(fd_.get(), nullptr) != 0) throw posixError("Couldn't touch", path_, errno);
    }

    void rename(const std::string& from, const std::string& to) override {
        if (const int error = renameNoReplace(fd_.get(), from.c_str(), fd_.get(), to.c_str()))
            throw std::system_error(error, std::generic_category(),
                                    "Couldn't move " + quotedName(from) + " to " + quotedName(to));
    }

    void link(const std::string& name, Directory& to, const std::string& as) override {
        auto* target = dynamic_cast<SystemDirectory*>(&to);
        if (!target) throw posixError("Couldn't link", name, EINVAL);
        if (retrying([&] {
                return ::linkat(fd_.get(), name.c_str(), target->fd_.get(), as.c_str(), 0);
            }) != 0) {
            throw posixError("Couldn't link", file_url::appending(target->path_, as), errno);
        }
    }

    std::error_code mayWrite(const std::string& name) noexcept override {
        if (::faccessat(fd_.get(), name.c_str(), W_OK | X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) ==
            0) {
            return {};
        }
        return std::error_code(errno, std::generic_category());
    }

    void exchange(const std::string& a, const std::string& b) override {
        if (const int error = renameExchange(fd_.get(), a.c_str(), fd_.get(), b.c_str()))
            throw std::system_error(error, std::generic_category(),
                                    "Couldn't swap " + quotedName(a) + " and " + quotedName(b));
    }

    FileSystem::Reach reach(const std::string& relative) noexcept override {
        using Reach = FileSystem::Reach;
        if (relative.empty() || relative.find('\0') != std::string::npos) return Reach::unknown;
        // As openFile opens it; what that cannot reach is left to the caller.
        const Descriptor item = openBeneath(fd_.get(), relative, O_PATH | O_NOFOLLOW);
        if (!item.valid()) {
            return errno == ENOENT || errno == ENOTDIR ? Reach::missing : Reach::unknown;
        }
        struct stat st;
        if (::fstat(item.get(), &st) != 0) return Reach::unknown;
        if (S_ISREG(st.st_mode)) return Reach::regularFile;
        if (S_ISLNK(st.st_mode)) return Reach::unknown;  // the file itself a link
        if (identityFrom(st) == identity()) return Reach::itself;
        return Reach::otherBelow;
    }

    std::unique_ptr<FileSystem::Lock> tryLock(const std::string& name) override {
        return lockDirectoryAt(fd_.get(), name.c_str(), false, name);
    }

    void sync() override {
        if (const int error = fsyncDescriptor(fd_.get()))
            throw posixError("Couldn't save", path_, error);
    }

    void syncFileSystem() override {
        if (const int error = syncFileSystemOf(fd_.get()))
            throw posixError("Couldn't save the file system of", path_, error);
    }

    static std::unique_ptr<Directory> openShared(int dir, const fs::path& path,
                                                 const fs::path& shown,
                                                 std::shared_ptr<Shared> shared);

  private:
    // Copies the regular file open as `source`, of status `st`, to the new file `name`; a
    // failure names `shown`.
    std::unique_ptr<File> copyFrom(int source, const struct stat& st, const std::string& name,
                                   const fs::path& shown, const std::stop_token& stop,
                                   const FileSystem::CopyProgress& progress) {
        const mode_t mode = private_modes::ofCopy(st.st_mode);
        Descriptor target = create(name, mode, "Couldn't copy", shown);

        file_copy::Strategies strategies;
        strategies.clone = shared_->mayClone();
        if (stop.stop_possible()) strategies.stopped = [&stop] { return stop.stop_requested(); };
        strategies.progressed = progress;
        const file_copy::Outcome copied =
            file_copy::copyContents(source, target.get(), st, strategies);
        if (copied.cloneRefused) shared_->cloneRefused();
        if (copied.error || copied.sourceChanged) {
            target.close();
            ::unlinkat(fd_.get(), name.c_str(), 0);
            // A copy that failed while its source changed failed because of the change.
            if (copied.sourceChanged) {
                throw StatedFailure(std::errc::resource_unavailable_try_again,
                                    quoted(shown) + " changed while it was being copied");
            }
            throw posixError("Couldn't copy", shown, copied.error);
        }
        startWriteBack(target.get());
        return std::make_unique<SystemFile>(std::move(target), file_url::appending(path_, name));
    }

    // Creates the new file `name` of the mode `mode`, open for reading and writing (a copy may be
    // copied again); a failure is told as `verb` of `shown`.
    Descriptor create(const std::string& name, mode_t mode, std::string_view verb,
                      const fs::path& shown) {
        Descriptor fd = openAt(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY, mode);
        if (!fd.valid()) throw posixError(verb, shown, errno);
        if (shared_->restoresOwner()) {
            if (const int error = private_modes::restoreOwner(fd.get(), mode)) {
                fd.close();
                ::unlinkat(fd_.get(), name.c_str(), 0);
                throw posixError(verb, shown, error);
            }
        }
        return fd;
    }

    Descriptor fd_;
    fs::path path_;
    // Told once known; several threads may find them out at once, alike.
    mutable std::atomic<std::uint64_t> device_;
    mutable std::atomic<bool> deviceKnown_;
    mutable std::atomic<std::uint64_t> inode_{0};
    mutable std::atomic<bool> inodeKnown_{false};
    std::shared_ptr<Shared> shared_;
};

std::unique_ptr<Directory> SystemDirectory::openShared(int dir, const fs::path& path,
                                                       const fs::path& shown,
                                                       std::shared_ptr<Shared> shared) {
    constexpr std::string_view verb = "Couldn't open the folder";
    const fs::path name = file_url::withoutTrailingSlash(path);
    Descriptor fd = openAt(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
    if (!fd.valid()) {
        int error = errno;
        // O_DIRECTORY tells a link as no directory: said apart here, as a link.
        struct stat st;
        if (error == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            error = ELOOP;
        }
        throw posixError(verb, shown, error);
    }
    // Its identity is asked only when needed: a look at a job often needs none.
    return std::make_unique<SystemDirectory>(std::move(fd), shown, std::nullopt, std::move(shared));
}

// The descriptor of a handle made here, with its file system where it is a directory.
struct Held {
    int fd;
    std::uint64_t device;
    bool file;
};

Held heldBy(Handle* item) {
    if (const auto* dir = dynamic_cast<const SystemDirectory*>(item)) {
        return {dir->descriptor(), dir->device(), false};
    }
    if (const auto* file = dynamic_cast<const SystemFile*>(item)) {
        return {file->descriptor(), 0, true};
    }
    throw posixError("Couldn't save", item->path(), EINVAL);
}

}  // namespace

std::unique_ptr<Directory> open(int dir, const fs::path& path, const fs::path& shown) {
    return SystemDirectory::openShared(dir, path, shown, std::make_shared<Shared>());
}

void syncAll(std::vector<std::unique_ptr<Handle>> closing, const std::vector<Handle*>& items) {
    // Told apart by index: `closing` first, then `items`.
    const auto itemAt = [&](std::size_t i) {
        return i < closing.size() ? closing[i].get() : items[i - closing.size()];
    };
    std::vector<Held> held;
    held.reserve(closing.size() + items.size());
    bool files = false;
    for (std::size_t i = 0; i < closing.size() + items.size(); ++i) {
        held.push_back(heldBy(itemAt(i)));
        files = files || held.back().file;
    }
    // Very many directories of one file system: flushing it whole, with one commit and one flush
    // of the device's cache, is as strong and costs far less than a flush for each.
    if (!files && held.size() >= wholeFileSystemFrom &&
        std::all_of(held.begin(), held.end(),
                    [&](const Held& h) { return h.device == held.front().device; })) {
        // A failure is looked for one by one below, to name the one that failed.
        if (syncFileSystemOf(held.front().fd) == 0) return;
    }
    // Then a few flushes at a time: the journal serves flushes that wait together with one
    // commit, where one flush after another would wait for a commit each, small files' too.
    // One that failed stays open until its failure is told, by its name.
    std::vector<int> errors(held.size(), 0);
    parallel::forEachIndex(held.size(), flushThreads, [&](std::size_t i) noexcept {
        errors[i] = fsyncDescriptor(held[i].fd);
        if (!errors[i] && i < closing.size()) closing[i].reset();
    });
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (errors[i]) throw posixError("Couldn't save", itemAt(i)->path(), errors[i]);
    }
}

}  // namespace zuvo::system_directory
