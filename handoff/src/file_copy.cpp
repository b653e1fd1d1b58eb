// Copy strategies, each giving way to the next when the kernel or the file system cannot do it:
// a clone (FICLONE), then the data regions (SEEK_DATA/SEEK_HOLE) each copied with
// copy_file_range or pread/pwrite, then a sequential copy_file_range or read/write loop. The
// source's status afterwards, set against the one it was opened with, tells whether it changed.

#include "file_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "posix_io.hpp"

namespace zuvo::file_copy {
namespace {

using posix_io::retrying;
using posix_io::writeAll;

// Strategies return 0 on success, `unsupported` to give way to the next, else the errno.
constexpr int unsupported = -1;
constexpr std::size_t copyChunk = std::size_t{1} << 30;
constexpr std::size_t bufferSize = std::size_t{1} << 20;

// Whether to stop, asked before each piece of a copy, how large a piece may be, and how far the
// copy has come, told after each.
class Pieces {
  public:
    explicit Pieces(const Strategies& strategies) noexcept
        : stopped_(strategies.stopped), progressed_(strategies.progressed) {}
    bool stop() const noexcept { return stopped_ && stopped_(); }
    // At most `limit`, and no more than stoppablePiece when the copy can be stopped or tells its
    // progress.
    std::size_t most(std::size_t limit) const noexcept {
        return stopped_ || progressed_ ? std::min(limit, stoppablePiece) : limit;
    }
    // The copy has come to `offset` of the source.
    void reached(off_t offset) const noexcept {
        sequential_ = static_cast<std::uint64_t>(offset);
        if (progressed_) progressed_(sequential_);
    }
    // A sequential copy has copied `bytes` more.
    void advanced(std::size_t bytes) const noexcept {
        sequential_ += bytes;
        if (progressed_) progressed_(sequential_);
    }

  private:
    const std::function<bool()>& stopped_;
    const std::function<void(std::uint64_t)>& progressed_;
    mutable std::uint64_t sequential_ = 0;
};

bool isFallbackError(int error) {
    return error == EXDEV || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
           error == ENOSYS || error == ETXTBSY || error == ENOTTY || error == EBADF ||
           error == EPERM;
}

// 0, else the errno; any failure leaves the destination untouched, so the next strategy can
// always try.
int cloneFile(int from, int to) noexcept {
    return ::ioctl(to, FICLONE, from) == 0 ? 0 : errno;
}

// Copies [offset, end) at the same offsets in both files, or up to the source's end when it
// comes first; `offset` is left where the copy stopped. `inKernel` turns false, for this and
// later calls, once copy_file_range is refused.
int copyRange(int from, int to, off_t& offset, off_t end, bool& inKernel,
              std::unique_ptr<char[]>& buffer, const Pieces& pieces) noexcept {
    while (offset < end) {
        if (pieces.stop()) return ECANCELED;
        const auto want =
            static_cast<std::size_t>(std::min<off_t>(end - offset, pieces.most(copyChunk)));
        if (inKernel) {
            loff_t in = offset;
            loff_t out = offset;
            const ssize_t n =
                retrying([&] { return ::copy_file_range(from, &in, to, &out, want, 0); });
            if (n > 0) {
                offset += n;
                pieces.reached(offset);
                continue;
            }
            if (n == 0) return 0;  // the source ended early
            if (!isFallbackError(errno)) return errno;
            inKernel = false;
        }
        if (!buffer) {
            buffer.reset(new (std::nothrow) char[bufferSize]);
            if (!buffer) return ENOMEM;
        }
        const ssize_t n = retrying(
            [&] { return ::pread(from, buffer.get(), std::min(want, bufferSize), offset); });
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int error = writeAll(to, buffer.get(), static_cast<std::size_t>(n), offset)) {
            return error;
        }
        offset += n;
        pieces.reached(offset);
    }
    return 0;
}

// Copies only the data regions of a file of `size` bytes, then sets the destination's size, so
// holes stay unallocated. Content past `size` (the file grew meanwhile) is copied as well.
int copyDataRegions(int from, int to, off_t size, Seek seek, const Pieces& pieces) noexcept {
    bool inKernel = true;
    std::unique_ptr<char[]> buffer;
    off_t end = size;    // where the source ends, as far as the copy found
    off_t copiedTo = 0;  // the end of the last region written
    for (off_t offset = 0; offset < size;) {
        const off_t data = seek(from, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole up to the end
            // A file system that cannot tell: the sequential copy, if nothing was copied yet.
            return offset == 0 && isFallbackError(errno) ? unsupported : errno;
        }
        const off_t hole = seek(from, data, SEEK_HOLE);
        if (hole < 0) return offset == 0 && isFallbackError(errno) ? unsupported : errno;
        if (hole <= data) return EIO;  // impossible answers would loop
        offset = data;
        const off_t stop = std::min(hole, size);
        if (const int error = copyRange(from, to, offset, stop, inKernel, buffer, pieces)) {
            return error;
        }
        copiedTo = offset;
        if (offset < stop) {
            end = offset;  // shrank meanwhile
            break;
        }
    }
    if (end == size) {
        off_t offset = size;
        if (const int error = copyRange(from, to, offset, std::numeric_limits<off_t>::max(),
                                        inKernel, buffer, pieces)) {
            return error;
        }
        if (offset > size) end = copiedTo = offset;
    }
    // A hole at the end: only the size says that it is there.
    if (copiedTo != end && retrying([&] { return ::ftruncate(to, end); }) != 0) return errno;
    return 0;
}

int copyFileRange(int from, int to, const Pieces& pieces) noexcept {
    bool copiedAny = false;
    for (;;) {
        if (pieces.stop()) return ECANCELED;
        const ssize_t n = retrying([&] {
            return ::copy_file_range(from, nullptr, to, nullptr, pieces.most(copyChunk), 0);
        });
        if (n < 0) {
            // Both offsets have moved past what was copied; the next strategy goes on from there.
            return isFallbackError(errno) ? unsupported : errno;
        }
        if (n == 0) {
            // Some file systems (procfs, sysfs) report no content to copy_file_range; let the
            // read loop find out.
            return copiedAny ? 0 : unsupported;
        }
        copiedAny = true;
        pieces.advanced(static_cast<std::size_t>(n));
    }
}

int readWriteLoop(int from, int to, const Pieces& pieces) noexcept {
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    if (!buffer) return ENOMEM;
    for (;;) {
        if (pieces.stop()) return ECANCELED;
        const ssize_t n = retrying([&] { return ::read(from, buffer.get(), bufferSize); });
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int error = writeAll(to, buffer.get(), static_cast<std::size_t>(n))) {
            return error;
        }
        pieces.advanced(static_cast<std::size_t>(n));
    }
}

// Whether the file of status `st` may have holes: it has fewer blocks than its size needs.
bool mayHaveHoles(const struct stat& st) {
    return static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

int copyData(int from, int to, const struct stat& st, const Strategies& strategies,
             Outcome& outcome) noexcept {
    const Pieces pieces(strategies);
    if (pieces.stop()) return ECANCELED;
    if (strategies.clone) {
        const int error = cloneFile(from, to);
        if (error == 0) return 0;
        // Another pair of file systems may clone; this one will not.
        outcome.cloneRefused = error != EXDEV;
    }
    const off_t size = st.st_size;
    // A file that reports no size (procfs) may still have content: only a sequential read finds
    // it. One without holes needs no search for its data.
    if (size > 0 && (mayHaveHoles(st) || strategies.seek != ::lseek)) {
        const int error = copyDataRegions(from, to, size, strategies.seek, pieces);
        if (error != unsupported) return error;
    } else if (size > 0) {
        bool inKernel = true;
        std::unique_ptr<char[]> buffer;
        off_t offset = 0;
        // Up to the size it was opened with: one that grew meanwhile has changed, which the
        // status afterwards tells.
        return copyRange(from, to, offset, size, inKernel, buffer, pieces);
    }
    int error = copyFileRange(from, to, pieces);
    if (error == unsupported) error = readWriteLoop(from, to, pieces);
    return error;
}

}  // namespace

Outcome copyContents(int from, int to, const struct stat& opened,
                     const Strategies& strategies) noexcept {
    Outcome outcome;
    outcome.error = copyData(from, to, opened, strategies, outcome);
    struct stat now;
    if (::fstat(from, &now) != 0) {
        if (!outcome.error) outcome.error = errno;
        return outcome;
    }
    outcome.sourceChanged = now.st_dev != opened.st_dev || now.st_ino != opened.st_ino ||
                            now.st_size != opened.st_size ||
                            now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
                            now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec;
    if (!outcome.error && strategies.progressed) {
        strategies.progressed(static_cast<std::uint64_t>(now.st_size));
    }
    return outcome;
}

}  // namespace zuvo::file_copy
