/*
 * Points file descriptor 2 at /dev/null and later copies the saved original back; a saved_ of -1
 * means there is nothing to restore.
 */
#include "muted_stderr.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace zuvo::share_app {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

MutedStderr::MutedStderr() {
    // Text buffered so far must reach the real stderr before the switch.
    std::cerr.flush();
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0) fail("cannot keep standard error");
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0 || ::dup2(sink, STDERR_FILENO) < 0) {
        // The close calls below may overwrite errno, which fail() reads.
        const int error = errno;
        if (sink >= 0) ::close(sink);
        ::close(saved_);
        errno = error;
        fail("cannot redirect standard error");
    }
    ::close(sink);
}

MutedStderr::~MutedStderr() {
    restore();
}

void MutedStderr::restore() noexcept {
    if (saved_ < 0) return;
    // Text buffered while muted goes to /dev/null too.
    std::cerr.flush();
    std::fflush(stderr);
    // Nothing to fall back on when this fails: the muted stderr stays.
    [[maybe_unused]] const int restored = ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
}

}  // namespace zuvo::share_app
