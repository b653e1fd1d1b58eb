#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zuvo::companion {

// Where and how to reach Syncthing's REST interface, as its config.xml says. The key is a secret:
// nothing prints this value, and it is sent only as a request header to `baseUrl`.
struct GuiEndpoint {
    std::string baseUrl;  // "http://127.0.0.1:8384", never with a trailing slash
    std::string apiKey;
    // Over HTTPS, the one certificate trusted: Syncthing's own, from its home.
    std::optional<std::filesystem::path> certificate;
};

// Syncthing's home as bookworm's 1.19 finds it: $XDG_STATE_HOME/syncthing (~/.local/state) when
// it holds a config.xml, else $XDG_CONFIG_HOME/syncthing (~/.config). None without a home.
std::optional<std::filesystem::path> defaultSyncthingHome();

// Reads <home>/config.xml. A listening address of any interface ("0.0.0.0:8384", ":8384",
// "[::]:8384") is reached on loopback. Throws SyncthingError (unconfigured) naming what is
// missing: no config.xml, no GUI, no API key, an address that is a Unix socket.
GuiEndpoint readGuiEndpoint(const std::filesystem::path& home);

}  // namespace zuvo::companion
