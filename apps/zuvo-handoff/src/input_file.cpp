/*
 * Reads an input into memory under a size limit, turning each failure into one exception type.
 * Checks are made on the open descriptor, so they concern the very file that is read.
 */
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zuvo::cli {

std::string readInputFile(const std::string& path, std::size_t limit, const std::string& sentence) {
    const auto fail = [&](int error) {
        throw std::system_error(error, std::generic_category(), sentence);
    };
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno);
    // Closes the descriptor on every way out, the throws included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st;
    if (::fstat(fd, &st) != 0) fail(errno);
    // A directory can be opened for reading, so it is refused here.
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > limit) fail(EFBIG);

    std::string bytes;
    char chunk[65536];
    // With a limit of 10, ten bytes lead to one more read of a single byte: end of input returns
    // them, an eleventh byte ends the loop and fails.
    while (bytes.size() <= limit) {
        // One byte past the limit tells that there is more.
        const std::size_t wanted = std::min(sizeof chunk, limit + 1 - bytes.size());
        const ssize_t n = ::read(fd, chunk, wanted);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    fail(EFBIG);
    return bytes;
}

}  // namespace zuvo::cli
