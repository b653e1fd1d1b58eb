/*
 * Joins Syncthing's devices with the store's list into roster entries, and looks devices up in
 * them. The folder id built from both short ids is what ties a Syncthing folder to a device, so
 * pairing is worked out from Syncthing's state and not stored here. storeDevices turns a roster
 * back into the list the store keeps.
 */
#include "device_roster.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "printable.hpp"

namespace zuvo::companion {
namespace {

// An id compared as Syncthing reads one: letters in any case, dashes and spaces left out.
std::string idKey(const std::string& id) {
    std::string key;
    for (const char c : id) {
        if (c == '-' || c == ' ') continue;
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return key;
}

}  // namespace

// Without a dash, find gives npos and the whole id is returned; "ABC-DEF" gives "ABC".
std::string shortDeviceId(const std::string& id) {
    return id.substr(0, id.find('-'));
}

// The sender comes first, so the order matters: "ABC-1" sending to "DEF-2" gives "zuvo-ABC-DEF",
// and the other direction "zuvo-DEF-ABC".
std::string zuvoFolderId(const std::string& myId, const std::string& deviceId) {
    return "zuvo-" + shortDeviceId(myId) + "-" + shortDeviceId(deviceId);
}

std::vector<RosterEntry> roster(const SyncthingState& state,
                                const std::vector<HandoffDevice>& listed) {
    std::vector<RosterEntry> entries;
    for (const auto& device : state.devices) {
        RosterEntry entry;
        entry.id = device.id;
        entry.name = device.name;
        entry.connected = state.connected.contains(device.id);
        if (const auto* folder = state.folder(zuvoFolderId(state.myId, device.id))) {
            // Having the folder isn't enough: the device must also be among those it is shared
            // with. Otherwise the entry carries the folder but stays unpaired.
            entry.paired = std::find(folder->devices.begin(), folder->devices.end(), device.id) !=
                           folder->devices.end();
            entry.folder = *folder;
        }
        entry.favorite = std::any_of(listed.begin(), listed.end(), [&](const auto& l) {
            return l.id == device.id && l.favorite;
        });
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<HandoffDevice> storeDevices(const std::vector<RosterEntry>& entries) {
    std::vector<HandoffDevice> devices;
    for (const auto& entry : entries) {
        if (entry.paired)
            devices.emplace_back(entry.id, entry.name, entry.connected, entry.favorite);
    }
    return devices;
}

std::vector<HandoffDevice> disconnected(std::vector<HandoffDevice> listed) {
    for (auto& device : listed) device.connected = false;
    return listed;
}

// Ids are tried before names, so an id wins over another device that happens to bear it as a name.
// The reference returned points into `entries`, which must outlive it.
const RosterEntry& findDevice(const std::vector<RosterEntry>& entries, const std::string& device) {
    for (const auto& entry : entries) {
        // A text of nothing but dashes and spaces has an empty key and is left to the name search,
        // so that it can't match an entry with an empty id.
        if (!idKey(device).empty() && idKey(entry.id) == idKey(device)) return entry;
    }
    const RosterEntry* named = nullptr;
    for (const auto& entry : entries) {
        if (entry.name != device) continue;
        // The search goes on after the first match, just to find a second: picking either one
        // could act on the wrong device.
        if (named) {
            throw std::runtime_error("Syncthing has more than one device named " +
                                     cli::quotedName(device) + ": name it by its id (" + named->id +
                                     " or " + entry.id + ")");
        }
        named = &entry;
    }
    if (!named) {
        throw std::runtime_error("Syncthing has no device " + cli::quotedName(device) +
                                 ": add it in Syncthing first (see zuvo-companion devices)");
    }
    return *named;
}

}  // namespace zuvo::companion
