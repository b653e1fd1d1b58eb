#pragma once

#include <optional>
#include <string>
#include <vector>

#include "syncthing_api.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo::companion {

// A device as the companion sees it: Syncthing's device, with whether it is Zuvo's (it has the
// folder that Zuvo sends it) and whether the store's list makes it a favourite.
struct RosterEntry {
    std::string id;
    std::string name;
    bool connected = false;
    bool paired = false;
    bool favorite = false;
    std::optional<SyncthingFolder> folder;  // Zuvo's folder for it, where there is one
};

// Syncthing's short form of a device id: its first group.
std::string shortDeviceId(const std::string& id);
// The id of the folder that this device (`myId`) sends to `deviceId`. It names both, so that
// two computers that send to one phone never share a folder there.
std::string zuvoFolderId(const std::string& myId, const std::string& deviceId);

// Every device that Syncthing knows, in its order; the favourite flags from `listed`, the
// store's device list as it is.
std::vector<RosterEntry> roster(const SyncthingState& state,
                                const std::vector<HandoffDevice>& listed);
// The store's device list for a roster: the paired devices.
std::vector<HandoffDevice> storeDevices(const std::vector<RosterEntry>& entries);
// `listed` with every device not connected: the list while Syncthing can't be asked.
std::vector<HandoffDevice> disconnected(std::vector<HandoffDevice> listed);

// The roster entry for `device`, a device id (in any letter case, with or without its dashes)
// or a name Syncthing has for exactly one device. Throws std::runtime_error saying why none.
const RosterEntry& findDevice(const std::vector<RosterEntry>& entries, const std::string& device);

}  // namespace zuvo::companion
