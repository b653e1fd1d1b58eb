#include "private_session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace zuvo::testing {

namespace {

// Where the PATH finds `program`; empty when it does not.
std::string onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        std::string candidate = std::string(rest.substr(0, colon)) + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

// A session bus that only connects its clients: no service is started on demand, so a
// notification server installed on the machine never answers in the test's place.
std::string configuration(const std::filesystem::path& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.native() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

std::string PrivateSessionBus::unavailableReason() {
    return onPath("dbus-daemon").empty() ? "dbus-daemon is not installed (dbus-daemon)"
                                         : std::string();
}

PrivateSessionBus::PrivateSessionBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-bus-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    directory_ = pattern;
    const auto config = directory_ / "bus.conf";
    std::ofstream(config) << configuration(directory_ / "bus");

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    const std::string program = onPath("dbus-daemon");
    std::vector<std::string> words{program, "--nofork", "--print-address=1",
                                   "--config-file=" + config.native()};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    daemon_ = ::fork();
    if (daemon_ == 0) {
        // The daemon goes with the test, also when the test is killed (a timeout); it warns as
        // root that it cannot raise its descriptor limit.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (::dup2(pipe[1], STDOUT_FILENO) < 0 || quiet < 0 || ::dup2(quiet, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    if (daemon_ < 0) {
        ::close(pipe[0]);
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    // The daemon prints its address once it listens.
    char c;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(pipe[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace zuvo::testing
