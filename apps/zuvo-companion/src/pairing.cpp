/*
 * Turns a Syncthing device into one of Zuvo's and back by changing two places in turn: Syncthing's
 * folders, through the API, and the store's device list, through updateDeviceList. Pairing and
 * unpairing resolve the given id or name against the roster once and go by the id from there on.
 * They end by reading both places again, so the entry they return shows the state after the
 * change. The favourite flag lives in the list alone.
 */
#include "pairing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "delivered_names.hpp"
#include "device_list_update.hpp"
#include "folder_layout.hpp"
#include "printable.hpp"

namespace zuvo::companion {
namespace {

// Paths are compared as text once normalised, so "/a/./b" and "/a/b" count as one folder; links
// are not resolved.
bool usableFolder(const std::filesystem::path& path, const SyncthingState& state) {
    const auto normal = path.lexically_normal();
    for (const auto& folder : state.folders) {
        if (std::filesystem::path(folder.path).lexically_normal() == normal) return false;
    }
    std::error_code error;
    // The link itself is looked at, not what it leads to, so a link is refused even when it points
    // to an empty directory.
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    if (status.type() != std::filesystem::file_type::directory) return false;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        const auto name = entry.path().filename();
        if (name != ".stfolder" && name != ignoreFileName) return false;
    }
    // A directory that can't be opened yields no entries and skips the loop; without this check it
    // would pass as empty.
    return !error;
}

RosterEntry current(SyncthingApi& api, const HandoffStore& store, const std::string& id) {
    const auto entries = roster(api.state(), store.readDevices());
    return findDevice(entries, id);
}

}  // namespace

std::filesystem::path chooseFolderPath(const std::filesystem::path& root, const std::string& name,
                                       const SyncthingState& state) {
    for (unsigned n = 1;; ++n) {
        const auto candidate = root / numberedName(name, n);
        if (usableFolder(candidate, state)) return candidate;
    }
}

RosterEntry pair(SyncthingApi& api, const HandoffStore& store, const PairingPlaces& places,
                 const std::string& device, bool favorite) {
    const SyncthingState state = api.state();
    const RosterEntry entry = findDevice(roster(state, store.readDevices()), device);
    SyncthingFolder folder;
    // Pairing again keeps the folder's id and path; the label, type, devices and paused state are
    // set afresh either way.
    if (entry.folder) {
        folder = *entry.folder;
    } else {
        folder.id = zuvoFolderId(state.myId, entry.id);
        folder.path = chooseFolderPath(
            places.folders, deviceFolderName(entry.name, shortDeviceId(entry.id)), state);
    }
    // Should this throw, Syncthing's configuration has not been touched yet.
    prepareDeviceFolder(folder.path);
    folder.label = "Zuvo from " + (state.myName.empty() ? places.computerName : state.myName);
    folder.type = "sendonly";
    folder.devices = {state.myId, entry.id};
    folder.paused = false;
    api.putFolder(folder);

    updateDeviceList(store, places.deviceListLock, [&](const std::vector<HandoffDevice>& listed) {
        std::vector<HandoffDevice> devices;
        bool wasFavorite = false;
        for (const auto& d : listed) {
            if (d.id == entry.id) {
                wasFavorite = d.favorite;
            } else {
                devices.push_back(d);
            }
        }
        // The device's old entry was left out above, so it is listed once, at the end, with its
        // present name. Pairing again never clears the flag: listed as a favourite and paired with
        // `favorite` false, it stays one.
        devices.emplace_back(entry.id, entry.name, entry.connected, favorite || wasFavorite);
        return devices;
    });
    return current(api, store, entry.id);
}

RosterEntry unpair(SyncthingApi& api, const HandoffStore& store, const PairingPlaces& places,
                   const std::string& device) {
    const SyncthingState state = api.state();
    const RosterEntry entry = findDevice(roster(state, store.readDevices()), device);
    // The folder goes first: if Syncthing fails here, the device stays on the list and unpairing
    // can be tried again.
    if (entry.folder) api.removeFolder(entry.folder->id);
    updateDeviceList(store, places.deviceListLock, [&](const std::vector<HandoffDevice>& listed) {
        std::vector<HandoffDevice> devices;
        std::copy_if(listed.begin(), listed.end(), std::back_inserter(devices),
                     [&](const auto& d) { return d.id != entry.id; });
        return devices;
    });
    return current(api, store, entry.id);
}

HandoffDevice setFavorite(const HandoffStore& store, const PairingPlaces& places,
                          const std::vector<RosterEntry>& entries, const std::string& device,
                          bool favorite) {
    std::string id = device;
    if (!entries.empty()) {
        // A device the roster doesn't know is no error yet: the text as given is still tried as an
        // id or a name in the list.
        try {
            id = findDevice(entries, device).id;
        } catch (const std::runtime_error&) {
        }
    }
    std::optional<HandoffDevice> changed;
    updateDeviceList(store, places.deviceListLock, [&](const std::vector<HandoffDevice>& listed) {
        std::vector<HandoffDevice> devices = listed;
        for (auto& d : devices) {
            // Only the first match is changed, and its copy is what the caller gets; none at all
            // leaves `changed` empty, which becomes the error below.
            if (!changed && (d.id == id || d.name == device)) {
                d.favorite = favorite;
                changed = d;
            }
        }
        return devices;
    });
    if (!changed) {
        throw std::runtime_error(cli::quotedName(device) +
                                 " isn't paired with Zuvo: pair it first (zuvo-companion pair)");
    }
    return *changed;
}

}  // namespace zuvo::companion
