/*
 * Puts a stream's bytes on a file descriptor and reports truthfully how far they got. Single
 * characters collect in a 64-byte buffer through overflow; a longer run goes through xsputn, which
 * sends the waiting bytes ahead of it so that the order holds, and sync flushes the rest. All of
 * them depend on the put pointers that setp resets, and the descriptor is neither opened nor
 * closed here.
 */
#include "descriptor_output.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvo::cli {
namespace {

// Writes `n` bytes of `s`; how many reached the descriptor before a failure.
std::size_t writeAll(int fd, const char* s, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t written = ::write(fd, s + done, n - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

}  // namespace

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) {
    setp(pending_, pending_ + sizeof pending_);
}

// The buffer is emptied even when the write fell short, so bytes that failed here are dropped, not
// retried.
bool DescriptorOutput::writePending() {
    const auto waiting = static_cast<std::size_t>(pptr() - pbase());
    const bool whole = writeAll(fd_, pbase(), waiting) == waiting;
    setp(pending_, pending_ + sizeof pending_);
    return whole;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
    if (!writePending()) return traits_type::eof();
    // An eof argument asks for a flush without a character, and not_eof turns it into a value that
    // means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize DescriptorOutput::xsputn(const char* s, std::streamsize n) {
    const auto size = static_cast<std::size_t>(n);
    const auto waiting = static_cast<std::size_t>(pptr() - pbase());
    std::size_t done = 0;  // of `s`
    if (waiting > 0) {
        // What waits (a line's end, say) and `s` in one call, the usual case.
        iovec parts[2] = {{pbase(), waiting}, {const_cast<char*>(s), size}};
        ssize_t written;
        do {
            written = ::writev(fd_, parts, 2);
        } while (written < 0 && errno == EINTR);
        if (written < 0) return 0;
        // A short write ended inside the waiting bytes: the unsent ones move to the front and go
        // out before any of `s`.
        if (static_cast<std::size_t>(written) < waiting) {
            const auto left = waiting - static_cast<std::size_t>(written);
            std::memmove(pending_, pending_ + written, left);
            setp(pending_, pending_ + sizeof pending_);
            pbump(static_cast<int>(left));
            if (!writePending()) return 0;
        } else {
            // With 1 byte waiting and 100 in `s`, a result of 41 means 40 bytes of `s` are out,
            // and writeAll goes on from there.
            done = static_cast<std::size_t>(written) - waiting;
            setp(pending_, pending_ + sizeof pending_);
        }
    }
    return static_cast<std::streamsize>(done + writeAll(fd_, s + done, size - done));
}

int DescriptorOutput::sync() {
    return writePending() ? 0 : -1;
}

}  // namespace zuvo::cli
