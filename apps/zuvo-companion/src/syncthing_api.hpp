#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rest_client.hpp"

namespace zuvo::companion {

struct SyncthingDevice {
    std::string id;
    std::string name;  // as Syncthing has it; may be empty
    bool paused = false;
};

struct SyncthingFolder {
    std::string id;
    std::string label;
    std::string path;
    std::string type;                  // "sendonly", "sendreceive", ...
    std::vector<std::string> devices;  // the devices it is shared with, this one among them
    bool paused = false;
};

// What Syncthing has configured and who is connected, read at one moment.
struct SyncthingState {
    std::string myId;
    std::string myName;
    std::vector<SyncthingDevice> devices;  // the other devices, in Syncthing's order
    std::vector<SyncthingFolder> folders;
    std::set<std::string> connected;  // ids of the devices connected now

    const SyncthingDevice* device(const std::string& id) const;
    const SyncthingFolder* folder(const std::string& id) const;
};

// One file as the local database knows it, and who has its current version.
struct FileAvailability {
    bool known = false;    // the local database has the file, not deleted, not ignored
    bool current = false;  // the cluster's current version is the local one
    std::int64_t size = 0;
    std::vector<std::string> devices;  // devices that have the current version
};

// Syncthing's REST interface in the terms the companion uses. Throws SyncthingError.
class SyncthingApi {
  public:
    explicit SyncthingApi(RestClient& client) : client_(client) {}

    SyncthingState state();
    // Adds or replaces the folder, on top of Syncthing's defaults for a new one.
    void putFolder(const SyncthingFolder& folder);
    void removeFolder(const std::string& id);
    // Asks for a scan of just `paths` of the folder (relative to its root).
    void scan(const std::string& folder, const std::vector<std::string>& paths);
    FileAvailability file(const std::string& folder, const std::string& path);

  private:
    RestClient& client_;
};

}  // namespace zuvo::companion
