/*
 * Starts a program with its three standard streams on pipes and gathers what it prints and how it
 * ended. The constructor spawns the child and feeds it its input before returning; wait() then
 * drains both outputs together and reaps the child. If wait() was not called, the destructor kills
 * the child and collects it. Failing system calls come out as exceptions, while a child that fails
 * is reported in the Outcome.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace zuvo::integrity {
namespace {

// Reads errno, so no other call may come between the failure and this one.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Close-on-exec keeps a child started meanwhile by another thread from holding a write end open,
// which would delay the end of file that wait() looks for.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
}

// Our environment with `extra` added, an entry of the same name replaced.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> byName;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        byName[entry.substr(0, entry.find('='))] = entry;
    }
    // Keyed by what precedes the "=", so "LANG=C" in `extra` replaces our own LANG.
    for (const auto& entry : extra) byName[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> result;
    for (auto& [name, entry] : byName) result.push_back(std::move(entry));
    return result;
}

// The pointers lead into `strings`, which must outlive them unchanged; the final null ends the
// list for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::string Outcome::describe() const {
    if (signal) return "signal " + std::to_string(signal);
    return "exit " + std::to_string(exitCode) + (err.empty() ? "" : ": " + err);
}

Process::Process(const Command& command) {
    if (command.argv.empty()) throw std::invalid_argument("no program");
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Applied after the standard streams, so an entry for 0, 1 or 2 overrides the pipe.
    for (const auto& [ours, theirs] : command.descriptors) {
        ::posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    }

    std::vector<std::string> argv = command.argv;
    std::vector<std::string> env = environmentWith(command.environment);
    const int error = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr,
                                     pointers(argv).data(), pointers(env).data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawnp returns its error instead of setting errno. A constructor that throws gets no
    // destructor call, so our pipe ends are closed here.
    if (error != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::system_error(error, std::generic_category(), "posix_spawn " + argv[0]);
    }
    outFd_ = out[0];
    errFd_ = err[0];

    // Feed the input, with SIGPIPE held back in this thread: a child that stops reading
    // makes the write fail with EPIPE instead of killing us. The children read their input
    // before they write much, so a blocking write cannot deadlock on a full output pipe.
    const int inFd = in[1];
    if (!command.input.empty()) {
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        std::size_t written = 0;
        while (written < command.input.size()) {
            const ssize_t n =
                ::write(inFd, command.input.data() + written, command.input.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            written += static_cast<std::size_t>(n);
        }
        const timespec zero{0, 0};
        // Takes away a SIGPIPE left pending by the write; restoring the mask first would deliver
        // it.
        while (::sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ::close(inFd);
}

Process::~Process() {
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

Outcome Process::wait() {
    Outcome outcome;
    // A second call gives a default Outcome, with exit code -1 and no output.
    if (waited_) return outcome;
    waited_ = true;
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        // poll skips a negative descriptor, so a stream that ended is left out. Watching both
        // keeps the child from blocking on one full pipe while we read the other.
        pollfd fds[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, as buffered output may remain; a read of zero bytes
            // then ends the stream.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    ::close(outFd_);
    ::close(errFd_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

Outcome run(const Command& command) {
    Process process(command);
    return process.wait();
}

}  // namespace zuvo::integrity
