#include "inbox_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>

#include "printable.hpp"

namespace zuvo::cli {
namespace {

std::system_error failure(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Events after which the watch must be armed again: the watched directory went away, or events
// were dropped.
constexpr std::uint32_t kRearm = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

InboxWatch::InboxWatch(std::filesystem::path directory)
    : directory_(std::filesystem::absolute(directory).lexically_normal()) {}

InboxWatch::~InboxWatch() {
    close();
}

void InboxWatch::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void InboxWatch::arm() {
    std::filesystem::path watched = directory_;
    for (;;) {
        close();
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0) throw failure("Couldn't watch the folder " + quotedName(directory_.native()));
        for (;;) {
            const bool isDirectory = watched == directory_;
            // An inbox that is a link counts as none, so it is waited for; links on the way to
            // it are followed.
            // A job is published by a move into the inbox, and a released one is touched.
            const std::uint32_t mask = IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_MOVED_TO |
                                       (isDirectory ? IN_DONT_FOLLOW | IN_ATTRIB : IN_CREATE);
            if (::inotify_add_watch(fd_, watched.c_str(), mask) >= 0) break;
            if ((errno != ENOENT && errno != ENOTDIR) || !watched.has_relative_path()) {
                throw failure("Couldn't watch the folder " + quotedName(watched.native()));
            }
            watched = watched.parent_path();
        }
        watchingDirectory_ = watched == directory_;
        if (watchingDirectory_) return;
        next_ = directory_.lexically_relative(watched).begin()->native();
        // The next component may have appeared before the watch was in place: go down to it,
        // unless it is the inbox and a link.
        std::error_code error;
        const auto status = watched / next_ == directory_
                                ? std::filesystem::symlink_status(watched / next_, error)
                                : std::filesystem::status(watched / next_, error);
        if (!std::filesystem::is_directory(status)) return;
        watched = directory_;
    }
}

bool InboxWatch::wait(Deadline deadline) {
    using namespace std::chrono;
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = *deadline - steady_clock::now();
            if (left <= steady_clock::duration::zero()) return false;
            timeout = static_cast<int>(std::min<milliseconds::rep>(
                ceil<milliseconds>(left).count(), duration_cast<milliseconds>(hours(1)).count()));
        }
        pollfd descriptor{fd_, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, timeout);
        if (ready < 0 && errno != EINTR) throw failure("Couldn't wait for the inbox to change");
        if (ready > 0 && readEvents()) return true;
    }
}

bool InboxWatch::readEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool relevant = false;
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0 && errno == EAGAIN) return relevant;
        if (length < 0) throw failure("Couldn't wait for the inbox to change");
        if (length == 0) return relevant;
        for (const char* at = buffer; at < buffer + length;) {
            inotify_event event;
            std::memcpy(&event, at, sizeof event);
            const char* name = at + sizeof event;
            at += sizeof event + event.len;
            // A move into the inbox under a staging name (a job withdrawn for removal), or a
            // change to one, makes no job pending: it calls for no look at the inbox.
            const std::string_view moved(name, event.len > 0 ? std::strlen(name) : 0);
            if ((event.mask & kRearm) != 0 ||
                (watchingDirectory_ && !moved.ends_with(".partial")) ||
                (!watchingDirectory_ && moved == next_)) {
                relevant = true;
            }
        }
    }
}

}  // namespace zuvo::cli
