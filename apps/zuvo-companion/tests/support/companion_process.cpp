/*
 * Runs the companion's program against a desk and a phone, either as a command waited for or as
 * one background run. Both go through spawnProcess with the same store, Syncthing home and private
 * environment. The background run's log grows across restarts, and starts_ counts the starts so
 * that stopRun can tell whether the latest one is ready. run_ is the child's pid, or -1 once it
 * has been reaped.
 */
#include "companion_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zuvo::companion::testing {
namespace {

// Gives one number for either kind of end, as a shell does: the exit status, or 128 plus the
// signal, so 137 after SIGKILL. A wait that a signal interrupts is taken up again.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

DeskAndPhone::DeskAndPhone(bool https) {
    // Both instances must exist before either learns of the other, as know copies the other's id
    // and address. The settings are all written before the starts, since Syncthing reads them when
    // it starts.
    desk_ = std::make_unique<SyncthingInstance>("desk", directory_ / "desk");
    phone_ = std::make_unique<SyncthingInstance>("phone", directory_ / "phone");
    if (https) desk_->useHttps();
    desk_->know(*phone_, false);
    phone_->know(*desk_, true);
    std::filesystem::create_directories(home());
    desk_->start();
    phone_->start();
}

DeskAndPhone::~DeskAndPhone() {
    // Members are destroyed after this body, so the run ends while both instances and the
    // directory are still there.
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
    // Each command overwrites these two files, so two commands at the same time would mix their
    // output.
    const auto out = directory_ / "command.out";
    const auto err = directory_ / "command.err";
    Result result;
    result.status = reap(spawnProcess(argv, environment(), out, err, false));
    result.out = zuvo::testing::readFile(out);
    result.err = zuvo::testing::readFile(err);
    return result;
}

void DeskAndPhone::startRun(const std::string& busAddress) {
    const auto log = directory_ / "run.log";
    ++starts_;
    std::vector<std::string> argv{ZUVO_COMPANION_BINARY,  "--store",
                                  store().native(),       "--syncthing-home",
                                  desk_->home().native(), "run"};
    std::vector<std::string> variables = environment();
    if (busAddress.empty()) {
        argv.push_back("--no-notify");
    } else {
        variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    }
    run_ = spawnProcess(argv, variables, log, log, true);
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
        // After a second start the log still holds the first run's line, so two are needed. If
        // they don't come in time, the signal is sent all the same.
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
        // Before the first start there is no log, and that counts as an empty one.
        return zuvo::testing::readFile(directory_ / "run.log");
    } catch (const std::exception&) {
        return {};
    }
}

std::filesystem::path DeskAndPhone::phoneFolder() const {
    // Where the phone has put the folder it accepted: it may choose another path when it
    // accepts the folder again after a restart.
    if (phone_->running()) {
        try {
            for (const auto& folder :
                 nlohmann::json::parse(phone_->rest("GET", "/rest/config/folders"))) {
                if (folder.value("id", "").starts_with("zuvo-")) return folder.value("path", "");
            }
            // The phone answered and has no such folder yet, so the disk is not searched.
            return {};
        } catch (const std::exception&) {
        }
    }
    // Without an answer from the phone, the first directory found has to do; its id can't be
    // checked here.
    for (const auto& entry : std::filesystem::directory_iterator(phone_->folders())) {
        if (entry.is_directory()) return entry.path();
    }
    return {};
}

}  // namespace zuvo::companion::testing
