#include "private_modes.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "posix_io.hpp"

namespace zuvo::private_modes {
namespace {

constexpr mode_t permissions = 07777;

// The mode to set for an item of mode `mode`, or 0 when the owner has all of `wanted` already.
// Others' bits are kept as they are: a file system without modes of its own shows fixed ones
// and may refuse to change them.
mode_t restored(mode_t mode, mode_t wanted) {
    const mode_t missing = wanted & ~mode & 0700;
    return missing ? (mode & permissions) | missing : 0;
}

}  // namespace

int restoreOwner(int fd, mode_t wanted) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    const mode_t mode = restored(st.st_mode, wanted);
    return mode && ::fchmod(fd, mode) != 0 ? errno : 0;
}

int restoreOwnerOfDirectory(const char* path, mode_t wanted) noexcept {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return 0;
    const mode_t mode = restored(st.st_mode, wanted);
    return mode && ::chmod(path, mode) != 0 ? errno : 0;
}

bool umaskSparesOwner() noexcept {
    const posix_io::Descriptor fd = posix_io::openPath("/proc/self/status", O_RDONLY);
    if (!fd.valid()) return false;
    char buffer[4096];
    const ssize_t n = posix_io::retrying([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n <= 0) return false;
    const std::string_view status(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view key = "\nUmask:\t";
    const std::size_t at = status.find(key);
    // Four octal digits, the owner's the second.
    if (at == std::string_view::npos || at + key.size() + 4 > status.size()) return false;
    return status[at + key.size() + 1] == '0';
}

}  // namespace zuvo::private_modes
