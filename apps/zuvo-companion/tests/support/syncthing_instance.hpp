#pragma once

// Real Syncthing for the tests: instances with a home of their own each, reachable on 127.0.0.1
// only (no discovery, relays, NAT traversal, usage reports or upgrades), on ports chosen free at
// run time, each knowing the others at static loopback addresses.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::companion::testing {

// Where the syncthing program is, or none (the tests then skip, saying so).
std::optional<std::filesystem::path> syncthingProgram();

class SyncthingInstance {
  public:
    // Generates keys and settings in `home` (made if missing), named `name`; not started.
    SyncthingInstance(std::string name, std::filesystem::path home);
    ~SyncthingInstance();
    SyncthingInstance(const SyncthingInstance&) = delete;
    SyncthingInstance& operator=(const SyncthingInstance&) = delete;

    const std::string& name() const { return name_; }
    const std::string& deviceId() const { return deviceId_; }
    const std::filesystem::path& home() const { return home_; }
    // Where folders that this instance accepts are put.
    std::filesystem::path folders() const { return home_ / "folders"; }
    int guiPort() const { return guiPort_; }
    const std::string& apiKey() const { return apiKey_; }

    // Adds `other` to the settings as a device at its static address; with `acceptFolders`,
    // folders that it shares are accepted on their own. Only while stopped.
    void know(const SyncthingInstance& other, bool acceptFolders);
    // Writes `key` as the API key into its settings file, which a running instance doesn't
    // read again: what others read there then differs from the key it takes.
    void writeApiKey(const std::string& key);
    // Serves the REST interface over HTTPS with Syncthing's own certificate. Only while stopped.
    void useHttps();

    // Starts it and waits until its REST interface answers; with `apiKey`, that key instead of
    // the one in its settings (as a command-line option overrides it).
    void start(const std::string& apiKey = {});
    // SIGTERM and wait for it to end.
    void stop();
    // SIGKILL and reap it.
    void kill();
    bool running() const { return pid_ > 0; }

    // A REST request, for checks: the body; throws std::runtime_error on any failure.
    std::string rest(const std::string& method, const std::string& target,
                     const std::string& body = {}) const;
    // Waits until `other` is connected, or throws after `limit`.
    void waitConnected(const SyncthingInstance& other,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  private:
    void editSettings(const std::function<void(void*)>& edit);

    std::string name_;
    std::filesystem::path home_;
    std::string deviceId_;
    std::string apiKey_;
    std::string activeKey_;
    int guiPort_ = 0;
    int listenPort_ = 0;
    pid_t pid_ = -1;
};

// Starts `argv` with `environment` added to ours (replacing what it names), standard input
// from /dev/null, standard output to `out` and standard error to `err` (the same file for
// both where they are one), truncated or appended to; returns its pid.
pid_t spawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::filesystem::path& out,
                   const std::filesystem::path& err, bool append);

// A port on 127.0.0.1 that is free now.
int freeLoopbackPort();

// Polls `check` every 50 ms until it is true or `limit` passes; returns the last result.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zuvo::companion::testing
