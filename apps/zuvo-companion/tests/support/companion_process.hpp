#pragma once

// zuvo-companion as the tests run it: the real program, with a home of the test's own, and the
// two Syncthing instances "desk" (whose Syncthing the companion talks to) and "phone".

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "syncthing_instance.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::companion::testing {

// The outcome of one zuvo-companion command.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// A desk and a phone that know each other (the phone accepting the desk's folders), a store,
// and a home for the companion (HOME, XDG_STATE_HOME, XDG_DATA_HOME) inside one temporary
// directory.
class DeskAndPhone {
  public:
    // With `https`, the desk serves its REST interface over HTTPS.
    explicit DeskAndPhone(bool https = false);
    ~DeskAndPhone();

    zuvo::testing::TempDir& directory() { return directory_; }
    SyncthingInstance& desk() { return *desk_; }
    SyncthingInstance& phone() { return *phone_; }
    std::filesystem::path store() const { return store_; }
    // Makes the commands use the store at `root` from now on.
    void useStore(std::filesystem::path root) { store_ = std::move(root); }
    std::filesystem::path home() const { return directory_ / "home"; }
    std::vector<std::string> environment() const;

    // Runs `zuvo-companion --store S --syncthing-home H WORDS...` to its end.
    Result companion(const std::vector<std::string>& words) const;

    // Starts `zuvo-companion ... run --no-notify` in the background (with `busAddress`, run
    // with notifications on that session bus); its log goes to run.log in the directory.
    void startRun(const std::string& busAddress = {});
    // SIGTERM, once it has started, and wait: its exit status.
    int stopRun();
    // SIGKILL and reap.
    void killRun();
    bool runRunning() const { return run_ > 0; }
    pid_t runPid() const { return run_; }
    std::string runLog() const;

    // The folder on the phone that the desk's folder for it arrives in, once accepted.
    std::filesystem::path phoneFolder() const;

  private:
    zuvo::testing::TempDir directory_;
    std::unique_ptr<SyncthingInstance> desk_;
    std::unique_ptr<SyncthingInstance> phone_;
    std::filesystem::path store_ = directory_ / "store";
    pid_t run_ = -1;
    std::size_t starts_ = 0;
};

}  // namespace zuvo::companion::testing
