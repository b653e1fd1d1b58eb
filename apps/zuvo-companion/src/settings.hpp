#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zuvo::companion {

// Where the companion finds and keeps everything, from its options and the environment.
struct Settings {
    std::filesystem::path store;          // the hand-off store's root
    std::filesystem::path syncthingHome;  // Syncthing's home, holding its config.xml
    std::filesystem::path state;          // $XDG_STATE_HOME/zuvo-companion: journal, locks
    std::filesystem::path folders;        // ~/Zuvo: the paired devices' folders
    std::string computerName;             // this computer's host name
    bool notify = true;                   // desktop notifications from run

    std::filesystem::path deviceListLock() const { return state / "devices.lock"; }
};

// The settings for `--store` and `--syncthing-home` as given (or not). Throws
// std::runtime_error when no home directory is known for what was left out.
Settings resolveSettings(const std::optional<std::filesystem::path>& store,
                         const std::optional<std::filesystem::path>& syncthingHome);

}  // namespace zuvo::companion
