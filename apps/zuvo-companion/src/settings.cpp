/*
 * Works out the paths and names the companion runs with: an option that was given wins, otherwise
 * the environment decides. resolveSettings combines the helpers above it, and a missing home
 * directory ends in std::runtime_error rather than a guessed path.
 */
#include "settings.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "syncthing_config.hpp"
#include "zuvo/platform/app_group.hpp"

namespace zuvo::companion {
namespace {

std::filesystem::path home() {
    const char* value = std::getenv("HOME");
    // An unset, empty or relative HOME is refused alike, so no path built from it depends on the
    // working directory.
    if (!value || value[0] != '/') {
        throw std::runtime_error("No home directory is known: HOME must be set");
    }
    return value;
}

std::filesystem::path stateHome() {
    const char* value = std::getenv("XDG_STATE_HOME");
    if (value && value[0] == '/') return value;
    return home() / ".local" / "state";
}

std::string hostName() {
    // gethostname is never offered the zeroed array's last byte, so a name cut off at the limit
    // still ends in a null.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this computer";
    return name;
}

}  // namespace

Settings resolveSettings(const std::optional<std::filesystem::path>& store,
                         const std::optional<std::filesystem::path>& syncthingHome) {
    Settings settings;
    if (store) {
        settings.store = *store;
    } else {
        auto container = platform::containerURL(platform::defaultAppGroupIdentifier());
        if (!container) {
            throw std::runtime_error(
                "Couldn't find Zuvo's store: a home directory must be known (HOME or "
                "XDG_DATA_HOME); name it with --store DIR instead");
        }
        settings.store = *container;
    }
    if (syncthingHome) {
        settings.syncthingHome = *syncthingHome;
    } else {
        auto found = defaultSyncthingHome();
        if (!found) {
            throw std::runtime_error(
                "Couldn't find Syncthing's home: HOME must be set, or name it with "
                "--syncthing-home DIR");
        }
        settings.syncthingHome = *found;
    }
    settings.state = stateHome() / "zuvo-companion";
    // HOME is needed here even when both options are given and XDG_STATE_HOME is set.
    settings.folders = home() / "Zuvo";
    settings.computerName = hostName();
    return settings;
}

}  // namespace zuvo::companion
