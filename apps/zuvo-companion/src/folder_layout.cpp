/*
 * Makes a device's folder and writes its ignore file once, leaving an ignore file that is already
 * there untouched.
 */
#include "folder_layout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zuvo::companion {

void prepareDeviceFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    // Set separately because the umask shapes the mode of a new folder and create_directories
    // leaves an existing one's alone.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    const auto ignore = path / ignoreFileName;
    // O_EXCL makes finding and creating the file one step: EEXIST then means that there is one to
    // keep, edited by the user or not.
    const int fd =
        ::open(ignore.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw std::filesystem::filesystem_error("Couldn't make the ignore file", ignore,
                                                std::error_code(errno, std::generic_category()));
    }
    const std::string content = std::string(ignorePattern) + "\n";
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        ::fsync(fd) == 0;
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (!written) {
        throw std::filesystem::filesystem_error("Couldn't write the ignore file", ignore,
                                                std::error_code(error, std::generic_category()));
    }
}

}  // namespace zuvo::companion
