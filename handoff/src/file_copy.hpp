#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Copying a regular file's content between two open descriptors, by the cheapest means the
// kernel and the file system offer: a clone, else only the data regions (holes stay holes),
// else a plain sequential copy; and whether the source changed while it was copied.
namespace zuvo::file_copy {

// Where data and holes lie, as lseek(2) tells with SEEK_DATA and SEEK_HOLE.
using Seek = off_t (*)(int fd, off_t offset, int whence);

// The most that a copy which can be stopped, or tells its progress, copies between two questions
// whether to stop (and two reports of its progress).
inline constexpr std::size_t stoppablePiece = std::size_t{16} << 20;

// The means a copy may use; tests narrow them to reach the fallbacks.
struct Strategies {
    bool clone = true;
    Seek seek = ::lseek;
    // Asked before the copy and between its pieces (of at most stoppablePiece bytes): true
    // stops it. Empty: the copy cannot be stopped. Must not throw.
    std::function<bool()> stopped = {};
    // Told after each piece how many bytes of the source lie behind the copy, the holes passed
    // over among them, and once more at the end of a copy that succeeded. Empty: not told. Must
    // not throw.
    std::function<void(std::uint64_t done)> progressed = {};
};

// What a copy came to.
struct Outcome {
    int error = 0;  // 0, else the errno of the failure; ECANCELED when it was stopped
    // The source's identity, size or modification time at the end differ from those it had
    // when it was opened: the copy may hold parts of two versions, or the old size around the
    // new content. `error` may then be a symptom of the change (ENXIO from a seek past the new
    // end of a file that shrank).
    bool sourceChanged = false;
    // A clone was tried and the destination's file system refused it.
    bool cloneRefused = false;
};

// Copies the content of the regular file `from`, whose status when it was opened is `opened`,
// to the empty file `to`, both descriptors at offset 0, and then tells whether the source
// changed meanwhile. A change within one tick of the file system's clock that keeps the size
// is beyond what its times can tell. A stopped copy holds part of the content. Flushes nothing.
Outcome copyContents(int from, int to, const struct stat& opened,
                     const Strategies& strategies = {}) noexcept;

}  // namespace zuvo::file_copy
