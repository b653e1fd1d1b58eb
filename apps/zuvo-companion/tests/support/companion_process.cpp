#include "companion_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace zuvo::companion::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::filesystem::path& out, const std::filesystem::path& err, bool append) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const auto name = variable.substr(0, variable.find('='));
        if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "XDG_RUNTIME_DIR") continue;
        variables.push_back(variable);
    }
    // Ours replace the inherited ones of the same name.
    for (const auto& added : environment) {
        const auto name = added.substr(0, added.find('=') + 1);
        std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
        variables.push_back(added);
    }
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), flags, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), flags, 0600);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

DeskAndPhone::DeskAndPhone() {
    desk_ = std::make_unique<SyncthingInstance>("desk", directory_ / "desk");
    phone_ = std::make_unique<SyncthingInstance>("phone", directory_ / "phone");
    desk_->know(*phone_, false);
    phone_->know(*desk_, true);
    std::filesystem::create_directories(home());
    desk_->start();
    phone_->start();
}

DeskAndPhone::~DeskAndPhone() {
    if (runRunning()) killRun();
}

std::vector<std::string> DeskAndPhone::environment() const {
    return {"HOME=" + home().native(), "XDG_STATE_HOME=" + (home() / "state").native(),
            "XDG_DATA_HOME=" + (home() / "data").native(),
            "XDG_CONFIG_HOME=" + (home() / "config").native(), "LC_ALL=C.UTF-8"};
}

Result DeskAndPhone::companion(const std::vector<std::string>& words) const {
    std::vector<std::string> argv{ZUVO_COMPANION_BINARY, "--store", store().native(),
                                  "--syncthing-home", desk_->home().native()};
    argv.insert(argv.end(), words.begin(), words.end());
    const auto out = directory_ / "command.out";
    const auto err = directory_ / "command.err";
    Result result;
    result.status = reap(spawn(argv, environment(), out, err, false));
    result.out = zuvo::testing::readFile(out);
    result.err = zuvo::testing::readFile(err);
    return result;
}

void DeskAndPhone::startRun() {
    const auto log = directory_ / "run.log";
    ++starts_;
    run_ = spawn({ZUVO_COMPANION_BINARY, "--store", store().native(), "--syncthing-home",
                  desk_->home().native(), "run", "--no-notify"},
                 environment(), log, log, true);
}

int DeskAndPhone::stopRun() {
    // A signal that comes before the program has set up its handling would end it at once.
    eventually([&] {
        const std::string log = runLog();
        std::size_t ready = 0;
        for (auto at = log.find("<6>Delivering from"); at != std::string::npos;
             at = log.find("<6>Delivering from", at + 1)) {
            ++ready;
        }
        return ready >= starts_;
    });
    ::kill(run_, SIGTERM);
    const int status = reap(run_);
    run_ = -1;
    return status;
}

void DeskAndPhone::killRun() {
    ::kill(run_, SIGKILL);
    reap(run_);
    run_ = -1;
}

std::string DeskAndPhone::runLog() const {
    try {
        return zuvo::testing::readFile(directory_ / "run.log");
    } catch (const std::exception&) {
        return {};
    }
}

std::filesystem::path DeskAndPhone::phoneFolder() const {
    // The phone puts an accepted folder below its default path, named by its label.
    for (const auto& entry : std::filesystem::directory_iterator(phone_->folders())) {
        if (entry.is_directory()) return entry.path();
    }
    return {};
}

}  // namespace zuvo::companion::testing
