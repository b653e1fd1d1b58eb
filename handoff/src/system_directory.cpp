#include "system_directory.hpp"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_url.hpp"
#include "parallel.hpp"
#include "posix_io.hpp"
#include "quoted_name.hpp"
#include "tree_removal.hpp"

namespace zuvo::system_directory {
namespace {

namespace fs = std::filesystem;
using namespace posix_io;
using Directory = FileSystem::Directory;

FileSystem::Identity identityFrom(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether `relative` holds neither an empty component nor "." nor "..".
bool plainNames(std::string_view relative) {
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// openat2 with RESOLVE_BENEATH, which refuses every step outside `dir`, an absolute link or ".."
// above it included; invalid with errno set on failure (ENOSYS on kernels without openat2).
Descriptor openBeneath(int dir, const std::string& relative, std::uint64_t moreResolve) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | moreResolve;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return Descriptor(fd < 0 ? -1 : static_cast<int>(fd));
}

class SystemDirectory final : public Directory {
  public:
    SystemDirectory(Descriptor fd, fs::path path, FileSystem::Identity identity) noexcept
        : fd_(std::move(fd)), path_(std::move(path)), identity_(identity) {}

    int descriptor() const noexcept { return fd_.get(); }

    const fs::path& path() const noexcept override { return path_; }
    FileSystem::Identity identity() const noexcept override { return identity_; }

    std::vector<std::string> list() override {
        const std::string sentence = "Couldn't list the folder " + quoted(path_);
        if (::lseek(fd_.get(), 0, SEEK_SET) != 0) fail(errno, sentence);
        std::vector<std::pair<std::string, bool>> entries;
        if (const int error = entriesOf(fd_.get(), entries)) fail(error, sentence);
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
        return result;
    }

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
        return open(fd_.get(), name, file_url::appending(path_, name));
    }

    std::string readFile(const std::string& name, std::size_t limit) override {
        const std::string sentence = "Couldn't read " + quotedName(name);
        // O_NONBLOCK: a FIFO is never waited for; readRegular refuses it.
        const Descriptor fd =
            openAt(fd_.get(), name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (!fd.valid()) fail(errno, sentence);
        return readRegular(fd.get(), limit, EINVAL, sentence);
    }

    void createEmptyFile(const std::string& name) override {
        const std::string sentence = "Couldn't create the file " + quotedName(name);
        Descriptor fd =
            openAt(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
        if (!fd.valid()) fail(errno, sentence);
        if (const int error = fd.close()) {
            ::unlinkat(fd_.get(), name.c_str(), 0);
            fail(error, sentence);
        }
    }

    void removeFile(const std::string& name) override {
        if (::unlinkat(fd_.get(), name.c_str(), 0) != 0)
            fail(errno, "Couldn't remove " + quotedName(name));
    }

    void removeAll(const std::string& name) override {
        if (const int error = tree_removal::removeEntry(fd_.get(), name.c_str(),
                                                        file_url::appending(path_, name)))
            fail(error, "Couldn't remove " + quotedName(name));
    }

    void rename(const std::string& from, const std::string& to) override {
        if (const int error = renameNoReplace(fd_.get(), from.c_str(), fd_.get(), to.c_str()))
            fail(error, "Couldn't move " + quotedName(from) + " to " + quotedName(to));
    }

    FileSystem::Reach reach(const std::string& relative) noexcept override {
        using Reach = FileSystem::Reach;
        if (relative.empty() || relative.find('\0') != std::string::npos) return Reach::unknown;
        // Plain names without a link among them always lead strictly below; the usual case.
        Descriptor item;
        if (plainNames(relative)) item = openBeneath(fd_.get(), relative, RESOLVE_NO_SYMLINKS);
        if (!item.valid()) {
            if (errno == ENOENT || errno == ENOTDIR) return Reach::missing;
            item = openBeneath(fd_.get(), relative, 0);
            if (!item.valid()) {
                return errno == ENOENT || errno == ENOTDIR ? Reach::missing : Reach::unknown;
            }
        }
        struct stat st;
        if (::fstat(item.get(), &st) != 0) return Reach::unknown;
        // A link back to the directory itself stays inside it, but is not below it.
        if (identityFrom(st) == identity_) return Reach::itself;
        return S_ISREG(st.st_mode) ? Reach::regularFile : Reach::otherBelow;
    }

    std::unique_ptr<FileSystem::Lock> tryLock(const std::string& name) override {
        return lockDirectoryAt(fd_.get(), name.c_str(), false,
                               "Couldn't lock the folder " + quotedName(name));
    }

    void sync() override {
        if (const int error = fsyncDescriptor(fd_.get()))
            fail(error, "Couldn't save " + quoted(path_));
    }

    void syncFileSystem() override {
        if (const int error = syncFileSystemOf(fd_.get()))
            fail(error, "Couldn't save the file system of " + quoted(path_));
    }

  private:
    Descriptor fd_;
    fs::path path_;
    FileSystem::Identity identity_;
};

}  // namespace

std::unique_ptr<Directory> open(int dir, const fs::path& path, const fs::path& shown) {
    const std::string sentence = "Couldn't open the folder " + quoted(shown);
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
        fail(error, sentence);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) fail(errno, sentence);
    return std::make_unique<SystemDirectory>(std::move(fd), shown, identityFrom(st));
}

void syncAll(const std::vector<Directory*>& dirs) {
    std::vector<const SystemDirectory*> own(dirs.size());
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        own[i] = dynamic_cast<const SystemDirectory*>(dirs[i]);
        if (!own[i]) fail(EINVAL, "Couldn't save " + quoted(dirs[i]->path()));
    }
    // Very many of one file system: flushing it whole, with one commit and one flush of the
    // device's cache, is as strong and costs far less than a flush for each.
    if (dirs.size() >= wholeFileSystemFrom &&
        std::all_of(dirs.begin(), dirs.end(), [&](const Directory* d) {
            return d->identity().device == dirs.front()->identity().device;
        })) {
        // A failure is looked for one by one below, to name the one that failed.
        if (syncFileSystemOf(own.front()->descriptor()) == 0) return;
    }
    // Then a few flushes at a time: the journal serves flushes that wait together with one
    // commit, where one flush after another would wait for a commit each.
    std::vector<int> errors(dirs.size(), 0);
    parallel::forEachIndex(dirs.size(), flushThreads, [&](std::size_t i) noexcept {
        errors[i] = fsyncDescriptor(own[i]->descriptor());
    });
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (errors[i]) fail(errors[i], "Couldn't save " + quoted(dirs[i]->path()));
    }
}

}  // namespace zuvo::system_directory
