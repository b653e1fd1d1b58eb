#pragma once

#include <filesystem>
#include <string>

#include "device_roster.hpp"
#include "syncthing_api.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo::companion {

// Where pairing keeps its things: the folders it shares, and the lock of the device list.
struct PairingPlaces {
    std::filesystem::path folders;         // each paired device's folder is made below it
    std::filesystem::path deviceListLock;  // see updateDeviceList
    std::string computerName;              // for the folders' label, when Syncthing has none
};

// Makes `device` one of Zuvo's: shares a send-only folder with it alone, labelled "Zuvo from
// <this computer>" (reusing the one it had), and lists it in the store. Returns its entry.
// Throws SyncthingError, std::runtime_error for a device Syncthing doesn't know, and what the
// file system throws.
RosterEntry pair(SyncthingApi& api, const HandoffStore& store, const PairingPlaces& places,
                 const std::string& device, bool favorite);

// Stops sharing the device's folder (its files stay) and takes it off the store's list.
RosterEntry unpair(SyncthingApi& api, const HandoffStore& store, const PairingPlaces& places,
                   const std::string& device);

// Sets or clears the favourite flag of a device on the store's list. `device` as for pair, or
// an id or name the list holds when Syncthing can't be asked. Throws std::runtime_error for a
// device that is not on the list.
HandoffDevice setFavorite(const HandoffStore& store, const PairingPlaces& places,
                          const std::vector<RosterEntry>& entries, const std::string& device,
                          bool favorite);

// The folder for a device named `name` below `root`: root/<safe name>, numbered " (2)" ... past
// a path that another Syncthing folder uses, that is no directory, or a directory of other
// things (one that holds anything but Syncthing's marker, which an earlier pairing left).
std::filesystem::path chooseFolderPath(const std::filesystem::path& root, const std::string& name,
                                       const SyncthingState& state);

}  // namespace zuvo::companion
