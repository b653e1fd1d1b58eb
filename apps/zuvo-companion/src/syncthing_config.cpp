/*
 * Finds Syncthing's home directory and reads from its config.xml what is needed to reach the REST
 * interface. defaultSyncthingHome only picks a directory, so a missing config.xml may not show
 * until readGuiEndpoint, which turns down unusable settings one by one before it returns an
 * endpoint. Its refusals are built by `unconfigured`, so they name the file concerned.
 */
#include "syncthing_config.hpp"

#include <pugixml.hpp>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "printable.hpp"
#include "syncthing_error.hpp"

namespace zuvo::companion {
namespace {

std::optional<std::filesystem::path> xdgDirectory(const char* variable, const char* fallback) {
    // A relative value is ignored, as the XDG base directory specification asks. With the variable
    // unset and HOME=/home/me, the fallback ".config" gives /home/me/.config.
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return std::filesystem::path(value);
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / fallback;
}

SyncthingError unconfigured(const std::filesystem::path& file, const std::string& why) {
    return SyncthingError(SyncthingError::Kind::unconfigured,
                          "Syncthing's settings " + cli::quotedName(file.native()) + " " + why);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has to return here: substr would throw if it started at npos.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// host:port as a URL authority that reaches it from this machine.
std::string reachableAuthority(std::string address) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (address.starts_with(scheme)) address.erase(0, scheme.size());
    }
    const auto colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    const std::string port = colon == std::string::npos ? "8384" : address.substr(colon + 1);
    if (host.empty() || host == "0.0.0.0") return "127.0.0.1:" + port;
    if (host == "[::]") return "[::1]:" + port;
    return host + ":" + port;
}

}  // namespace

std::optional<std::filesystem::path> defaultSyncthingHome() {
    if (auto state = xdgDirectory("XDG_STATE_HOME", ".local/state")) {
        std::error_code error;
        // With an error_code, a path that can't be examined counts as absent instead of throwing,
        // and the configuration directory is tried next.
        if (std::filesystem::exists(*state / "syncthing" / "config.xml", error)) {
            return *state / "syncthing";
        }
    }
    if (auto config = xdgDirectory("XDG_CONFIG_HOME", ".config")) return *config / "syncthing";
    return std::nullopt;
}

GuiEndpoint readGuiEndpoint(const std::filesystem::path& home) {
    const auto file = home / "config.xml";
    pugi::xml_document document;
    const auto parsed = document.load_file(file.c_str());
    if (parsed.status == pugi::status_file_not_found) {
        throw unconfigured(file, "can't be found: is Syncthing set up (run it once)?");
    }
    if (parsed.status == pugi::status_io_error || parsed.status == pugi::status_out_of_memory) {
        throw unconfigured(file, "can't be read");
    }
    // Takes what the two checks above leave, such as malformed XML, where the parser's description
    // says what is wrong.
    if (!parsed) {
        throw unconfigured(file, std::string("can't be read: ") + parsed.description());
    }
    const pugi::xml_node gui = document.child("configuration").child("gui");
    // A missing `enabled` attribute counts as on, a missing gui element as off.
    if (!gui || !gui.attribute("enabled").as_bool(true)) {
        throw unconfigured(file, "turn its web interface off, which the companion talks to");
    }
    const std::string address = trimmed(gui.child_value("address"));
    if (address.starts_with("/") || address.starts_with("unix")) {
        throw unconfigured(file,
                           "put its web interface on a Unix socket, which the companion "
                           "can't reach: give it a TCP address");
    }
    GuiEndpoint endpoint;
    endpoint.apiKey = trimmed(gui.child_value("apikey"));
    if (endpoint.apiKey.empty()) {
        throw unconfigured(file, "hold no API key: set one in Syncthing's settings (GUI, API Key)");
    }
    const bool tls = gui.attribute("tls").as_bool(false) || address.starts_with("https://");
    endpoint.baseUrl = std::string(tls ? "https://" : "http://") +
                       reachableAuthority(address.empty() ? "127.0.0.1:8384" : address);
    // Only the path is set; whether the file exists isn't looked at here.
    if (tls) endpoint.certificate = home / "https-cert.pem";
    return endpoint;
}

}  // namespace zuvo::companion
