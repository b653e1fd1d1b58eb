#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

// Copying a regular file's content between two open descriptors, by the cheapest means the
// kernel and the file system offer: a clone, else only the data regions (holes stay holes),
// else a plain sequential copy.
namespace zuvo::file_copy {

// Where data and holes lie, as lseek(2) tells with SEEK_DATA and SEEK_HOLE.
using Seek = off_t (*)(int fd, off_t offset, int whence);

// The most that a copy which can be stopped copies between two questions whether to stop.
inline constexpr std::size_t stoppablePiece = std::size_t{16} << 20;

// The means a copy may use; tests narrow them to reach the fallbacks.
struct Strategies {
    bool clone = true;
    Seek seek = ::lseek;
    // Asked before the copy and between its pieces (of at most stoppablePiece bytes): true
    // stops it. Empty: the copy cannot be stopped. Must not throw.
    std::function<bool()> stopped = {};
};

// Copies the content of the regular file `from`, whose size is `size`, to the empty file `to`,
// both descriptors at offset 0. Returns 0, else the errno; ECANCELED when it was stopped, with
// part of the content copied. Flushes nothing.
int copyContents(int from, int to, off_t size, const Strategies& strategies = {}) noexcept;

}  // namespace zuvo::file_copy
