/*
 * Turns Syncthing's JSON answers into the companion's plain structs, and the companion's wishes
 * into REST requests. Answers go through `parsed`, which turns malformed JSON into a
 * SyncthingError naming the endpoint, and `field` then picks out single values with a fallback.
 * The class keeps nothing between calls but a reference to the client, which must therefore
 * outlive it.
 */
#include "syncthing_api.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "syncthing_error.hpp"

namespace zuvo::companion {
namespace {

using nlohmann::json;

json parsed(const std::string& body, std::string_view what) {
    try {
        return json::parse(body);
    } catch (const json::exception&) {
        throw SyncthingError(SyncthingError::Kind::failed,
                             "Syncthing's answer to " + std::string(what) + " can't be read");
    }
}

// Unlike json::value, this also falls back when the value is null or of another type: {"paused":
// "yes"} read as a bool gives the fallback instead of throwing. A value that isn't an object has
// no keys to find and gives the fallback too.
template <typename T>
T field(const json& object, const char* key, T fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    try {
        return found->get<T>();
    } catch (const json::exception&) {
        return fallback;
    }
}

}  // namespace

// The pointer leads into `devices`, so it holds only until that vector changes or the state is
// replaced. An unknown id gives null.
const SyncthingDevice* SyncthingState::device(const std::string& id) const {
    const auto found =
        std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
    return found == devices.end() ? nullptr : &*found;
}

const SyncthingFolder* SyncthingState::folder(const std::string& id) const {
    const auto found =
        std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.id == id; });
    return found == folders.end() ? nullptr : &*found;
}

SyncthingState SyncthingApi::state() {
    SyncthingState state;
    // Asked first, because myId sets this computer apart from the others in the configuration. The
    // three requests follow one another, so a change made in between shows only in the later
    // answers.
    const json status = parsed(client_.get("/rest/system/status"), "/rest/system/status");
    state.myId = field<std::string>(status, "myID", "");
    const json config = parsed(client_.get("/rest/config"), "/rest/config");
    for (const json& device : config.value("devices", json::array())) {
        SyncthingDevice entry{field<std::string>(device, "deviceID", ""),
                              field<std::string>(device, "name", ""),
                              field<bool>(device, "paused", false)};
        // This computer's own entry supplies just myName, and an entry without an id is dropped.
        if (entry.id == state.myId) {
            state.myName = entry.name;
        } else if (!entry.id.empty()) {
            state.devices.push_back(std::move(entry));
        }
    }
    for (const json& folder : config.value("folders", json::array())) {
        SyncthingFolder entry{field<std::string>(folder, "id", ""),
                              field<std::string>(folder, "label", ""),
                              field<std::string>(folder, "path", ""),
                              field<std::string>(folder, "type", ""),
                              {},
                              field<bool>(folder, "paused", false)};
        for (const json& device : folder.value("devices", json::array())) {
            entry.devices.push_back(field<std::string>(device, "deviceID", ""));
        }
        state.folders.push_back(std::move(entry));
    }
    const json connections =
        parsed(client_.get("/rest/system/connections"), "/rest/system/connections");
    const json byDevice = connections.value("connections", json::object());
    for (const auto& [id, connection] : byDevice.items()) {
        // The answer also lists devices that aren't connected, so the flag decides and not the
        // presence of an id.
        if (field<bool>(connection, "connected", false)) state.connected.insert(id);
    }
    return state;
}

void SyncthingApi::putFolder(const SyncthingFolder& folder) {
    // Starting from the defaults gives a value to the settings that SyncthingFolder doesn't hold.
    // Replacing an existing folder therefore sets those back to the defaults, whatever they were
    // before.
    json entry =
        parsed(client_.get("/rest/config/defaults/folder"), "/rest/config/defaults/folder");
    entry["id"] = folder.id;
    entry["label"] = folder.label;
    entry["path"] = folder.path;
    entry["type"] = folder.type;
    entry["paused"] = folder.paused;
    json devices = json::array();
    for (const auto& id : folder.devices) devices.push_back({{"deviceID", id}});
    entry["devices"] = devices;
    client_.request("POST", "/rest/config/folders", entry.dump());
}

void SyncthingApi::removeFolder(const std::string& id) {
    client_.request("DELETE", "/rest/config/folders/" + queryEscaped(id));
}

void SyncthingApi::scan(const std::string& folder, const std::vector<std::string>& paths) {
    std::string target = "/rest/db/scan?folder=" + queryEscaped(folder);
    // Each path becomes a parameter of its own: "a" and "b" give "&sub=a&sub=b". With no paths the
    // request names only the folder, which asks Syncthing to scan all of it.
    for (const auto& path : paths) target += "&sub=" + queryEscaped(path);
    client_.request("POST", target);
}

FileAvailability SyncthingApi::file(const std::string& folder, const std::string& path) {
    FileAvailability result;
    json answer;
    try {
        answer = parsed(client_.get("/rest/db/file?folder=" + queryEscaped(folder) +
                                    "&file=" + queryEscaped(path)),
                        "/rest/db/file");
    } catch (const SyncthingError& e) {
        // Other failures go on to the caller, so a lost connection isn't taken for a file that is
        // missing.
        if (e.status() == 404) return result;  // not in the database (yet)
        throw;
    }
    const json local = answer.value("local", json::object());
    const json global = answer.value("global", json::object());
    // An entry that doesn't say whether it is deleted counts as deleted, so it isn't known; for
    // `ignored` and `invalid` silence means false.
    result.known = !local.empty() && !field<bool>(local, "deleted", true) &&
                   !field<bool>(local, "ignored", false) && !field<bool>(local, "invalid", false);
    // Versions are compared whole, as JSON arrays. A local ["AAAAAAA:5"] against a global
    // ["AAAAAAA:6"] is known but not current: another device has a newer version.
    result.current = result.known && local.value("version", json::array()) ==
                                         global.value("version", json::array());
    result.size = field<std::int64_t>(local, "size", 0);
    for (const json& holder : answer.value("availability", json::array())) {
        result.devices.push_back(field<std::string>(holder, "id", ""));
    }
    return result;
}

}  // namespace zuvo::companion
