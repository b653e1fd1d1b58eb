// The real file system by path, on POSIX calls: every descriptor close-on-exec, every write,
// flush and close checked, copies through the kernel's own mechanisms where it offers them.
// Directories held open are system_directory's.

#include <fcntl.h>
#include <sys/stat.h>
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
#include "posix_io.hpp"
#include "private_modes.hpp"
#include "random_bytes.hpp"
#include "system_directory.hpp"
#include "tree_removal.hpp"
#include "zuvo/handoff/file_system.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using namespace posix_io;
using posix_io::fail;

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
        Descriptor source = openRegularFileAt(AT_FDCWD, from.c_str(), 0, sentence, EOPNOTSUPP, st);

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
        if (const int error = renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()))
            fail(error, sentence);
        // Renamed: from here on the call succeeds. Readers may already have seen the new name,
        // so a failed flush can neither be undone nor be reported as if nothing had happened.
        const fs::path toParent = parentOf(to);
        const fs::path fromParent = parentOf(from);
        syncPath(toParent);
        if (fromParent != toParent) syncPath(fromParent);
    }

    void removeAll(const fs::path& item) override {
        const fs::path path = file_url::withoutTrailingSlash(item);
        if (const int error = tree_removal::removeEntry(AT_FDCWD, path.c_str(), path))
            fail(error, "Couldn't remove " + quoted(item));
    }

    std::string readFile(const fs::path& path, std::size_t limit) override {
        const std::string sentence = "Couldn't read " + quoted(path);
        struct stat st;
        const Descriptor fd = openRegularFileAt(AT_FDCWD, path.c_str(), 0, sentence, EINVAL, st);
        return readWhole(fd.get(), st, limit, sentence);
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

    std::unique_ptr<Directory> openDirectory(const fs::path& path) override {
        return system_directory::open(AT_FDCWD, path, path);
    }

    void syncAll(const std::vector<Directory*>& dirs) override { system_directory::syncAll(dirs); }

  private:
    static std::unique_ptr<Lock> lockOf(const fs::path& dir, bool wait) {
        return lockDirectoryAt(AT_FDCWD, file_url::withoutTrailingSlash(dir).c_str(), wait,
                               "Couldn't lock the folder " + quoted(dir));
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
