#include "device_folder.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "printable.hpp"

namespace zuvo::companion {
namespace {

std::system_error failure(const std::string& what, const std::string& name) {
    return std::system_error(errno, std::generic_category(),
                             "Couldn't " + what + " " + cli::quotedName(name));
}

FileIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Copies all of `from` to `to`: a clone where the file system has one, else in the kernel.
bool copyAll(int from, int to, std::int64_t size) {
    if (::ioctl(to, FICLONE, from) == 0) return true;
    off_t in = 0;
    while (in < size) {
        const ssize_t copied =
            ::copy_file_range(from, &in, to, nullptr, static_cast<std::size_t>(size - in), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            char buffer[1 << 16];
            for (;;) {
                const ssize_t got = ::pread(from, buffer, sizeof buffer, in);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return false;
                if (got == 0) return true;
                for (ssize_t done = 0; done < got;) {
                    const ssize_t put =
                        ::write(to, buffer + done, static_cast<std::size_t>(got - done));
                    if (put < 0 && errno == EINTR) continue;
                    if (put < 0) return false;
                    done += put;
                }
                in += got;
            }
        }
        if (copied < 0) return false;
        if (copied == 0) break;
    }
    return true;
}

}  // namespace

SourceFile::SourceFile(const std::filesystem::path& base, const std::string& relative) {
    const int directory = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) throw failure("open", base.native());
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    fd_ = static_cast<int>(::syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how));
    const int error = errno;
    ::close(directory);
    errno = error;
    if (fd_ < 0) throw failure("open", relative);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) throw failure("look at", relative);
    if (!S_ISREG(status.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        errno = EINVAL;
        throw failure("deliver the non-file", relative);
    }
    identity_ = companion::identityOf(status);
    size_ = status.st_size;
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

DeviceFolder::DeviceFolder(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw failure("open the folder", path.native());
}

DeviceFolder::~DeviceFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<FileIdentity> DeviceFolder::identityOf(const std::string& name) const {
    struct stat status {};
    if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw failure("look at", name);
    }
    return companion::identityOf(status);
}

DeviceFolder::Put DeviceFolder::link(const SourceFile& source, const std::string& name) {
    // The open file itself is linked, through its descriptor's entry in /proc: no path to it
    // is looked up again.
    const std::string self = "/proc/self/fd/" + std::to_string(source.descriptor());
    if (::linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return Put::done;
    }
    if (errno == EEXIST) return Put::taken;
    if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == ENOENT || errno == EACCES ||
        errno == EOPNOTSUPP) {
        return Put::elsewhere;
    }
    throw failure("put in", name);
}

FileIdentity DeviceFolder::finish(int fd, const std::string& partial) {
    struct stat status {};
    if (::fsync(fd) != 0 || ::fstat(fd, &status) != 0) {
        const auto error = failure("write", partial);
        ::close(fd);
        ::unlinkat(fd_, partial.c_str(), 0);
        throw error;
    }
    ::close(fd);
    return companion::identityOf(status);
}

FileIdentity DeviceFolder::copyIn(const SourceFile& source, const std::string& partial) {
    ::unlinkat(fd_, partial.c_str(), 0);
    const int fd = ::openat(fd_, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw failure("make", partial);
    if (!copyAll(source.descriptor(), fd, source.size())) {
        const auto error = failure("copy into", partial);
        ::close(fd);
        ::unlinkat(fd_, partial.c_str(), 0);
        throw error;
    }
    return finish(fd, partial);
}

FileIdentity DeviceFolder::writeIn(std::string_view text, const std::string& partial) {
    ::unlinkat(fd_, partial.c_str(), 0);
    const int fd = ::openat(fd_, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw failure("make", partial);
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            const auto error = failure("write", partial);
            ::close(fd);
            ::unlinkat(fd_, partial.c_str(), 0);
            throw error;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return finish(fd, partial);
}

DeviceFolder::Put DeviceFolder::rename(const std::string& partial, const std::string& name) {
    if (::renameat2(fd_, partial.c_str(), fd_, name.c_str(), RENAME_NOREPLACE) == 0) {
        return Put::done;
    }
    if (errno == EEXIST) return Put::taken;
    throw failure("put in", name);
}

void DeviceFolder::remove(const std::string& name) noexcept {
    ::unlinkat(fd_, name.c_str(), 0);
}

void DeviceFolder::sync() {
    if (::fsync(fd_) != 0) throw failure("flush the folder", path_.native());
}

std::string partialName(const std::string& job, std::size_t index) {
    return ".zuvo-" + job.substr(0, 100) + "-" + std::to_string(index) + ".partial";
}

}  // namespace zuvo::companion
