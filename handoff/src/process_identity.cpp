#include "process_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "posix_io.hpp"

namespace zuvo::process_identity {
namespace {

// The first line of a small file, without its line break; nullopt where it cannot be read.
std::optional<std::string> firstLine(const char* path) noexcept {
    try {
        const posix_io::Descriptor fd = posix_io::openPath(path, O_RDONLY | O_NOCTTY);
        if (!fd.valid()) return std::nullopt;
        char buffer[512];
        const ssize_t n =
            posix_io::retrying([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0) return std::nullopt;
        std::string_view text(buffer, static_cast<std::size_t>(n));
        return std::string(text.substr(0, text.find('\n')));
    } catch (...) {
        return std::nullopt;
    }
}

// What /proc/PID/stat says of a process: its id there, state letter and start time.
struct Stat {
    std::int64_t pid = 0;
    char state = '?';
    std::uint64_t started = 0;
};

// nullopt with errno ENOENT when no such process runs.
std::optional<Stat> statOf(const std::string& path) noexcept {
    const posix_io::Descriptor fd = posix_io::openPath(path, O_RDONLY | O_NOCTTY);
    if (!fd.valid()) return std::nullopt;
    char buffer[1024];
    const ssize_t n = posix_io::retrying([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n <= 0) {
        errno = n == 0 ? ENOENT : errno;
        return std::nullopt;
    }
    // "PID (COMMAND) STATE PPID ...": the command may hold anything, ")" too; the state is the
    // field after the last ")", the start time the 22nd field of all.
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) {
        errno = EIO;
        return std::nullopt;
    }
    Stat stat;
    std::from_chars(text.data(), text.data() + text.size(), stat.pid);
    stat.state = text[close + 2];
    std::size_t at = close + 2;
    for (int field = 3; field < 22; ++field) {
        at = text.find(' ', at);
        if (at == std::string_view::npos) {
            errno = EIO;
            return std::nullopt;
        }
        ++at;
    }
    const auto [end, error] =
        std::from_chars(text.data() + at, text.data() + text.size(), stat.started);
    if (error != std::errc()) {
        errno = EIO;
        return std::nullopt;
    }
    return stat;
}

std::uint64_t pidNamespaceOf(const char* path) noexcept {
    struct stat st;
    return ::stat(path, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// What cannot change while the process runs, read once.
struct Machine {
    std::string machine;
    std::string boot;
};

const Machine& machine() noexcept {
    static const Machine known = [] {
        Machine m;
        m.machine = firstLine("/etc/machine-id").value_or("");
        m.boot = firstLine("/proc/sys/kernel/random/boot_id").value_or("");
        return m;
    }();
    return known;
}

// Whether /proc shows the processes of this process's pid namespace, by their ids there: not so
// in a namespace of its own that kept another's /proc (unshare --pid without a /proc of its
// own), where a process id names some other process, or none. Asked each time: a child forked
// into a namespace of its own learns it anew.
bool procIsOurs() noexcept {
    const auto self = statOf("/proc/self/stat");
    return self && self->pid == ::getpid();
}

}  // namespace

Process current() noexcept {
    Process p;
    try {
        p.machine = machine().machine;
        p.boot = machine().boot;
        p.pid = ::getpid();
        // Without a /proc of its namespace, no one there can tell later whether it runs.
        p.pidNamespace = procIsOurs() ? pidNamespaceOf("/proc/self/ns/pid") : 0;
        if (const auto stat = statOf("/proc/self/stat")) p.started = stat->started;
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) p.host = host;
    } catch (...) {
        // Out of memory: what was had so far, which judges nothing it cannot tell.
    }
    return p;
}

Liveness liveness(const Process& process) noexcept {
    try {
        const Machine& here = machine();
        if (process.boot.empty() || here.boot.empty()) return Liveness::unknown;
        if (process.boot != here.boot) {
            // Booted since on this machine; another machine's processes are beyond telling.
            return !here.machine.empty() && process.machine == here.machine ? Liveness::gone
                                                                            : Liveness::unknown;
        }
        const std::uint64_t ours = procIsOurs() ? pidNamespaceOf("/proc/self/ns/pid") : 0;
        if (ours == 0 || process.pidNamespace != ours || process.pid <= 0 || process.started == 0) {
            return Liveness::unknown;
        }
        const auto stat = statOf("/proc/" + std::to_string(process.pid) + "/stat");
        if (!stat) return errno == ENOENT || errno == ESRCH ? Liveness::gone : Liveness::unknown;
        // Ended, waiting to be reaped, or another process that took its id.
        if (stat->state == 'Z' || stat->state == 'X' || stat->started != process.started) {
            return Liveness::gone;
        }
        return Liveness::alive;
    } catch (...) {
        return Liveness::unknown;
    }
}

}  // namespace zuvo::process_identity
