#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zuvo/handoff/records.hpp"

namespace zuvo::companion {

// Where a paired device's files are put: a folder of the engine's, by its id and its path.
struct Destination {
    std::string folder;
    std::filesystem::path path;
    friend bool operator==(const Destination&, const Destination&) = default;
};

// What the companion delivers through: an engine that knows the devices, carries the files put
// into a device's folder to it, and says, file by file, when the device has one. The Syncthing
// engine is the real one; tests use a recording one.
class DeliveryEngine {
  public:
    virtual ~DeliveryEngine() = default;

    // Whether the engine can be asked now; while it can't, every device counts as not
    // connected and no delivery is confirmed.
    virtual bool reachable() const = 0;
    // The store's device list as the engine has it: the paired devices, `listed` giving the
    // favourite flags (and, while the engine can't be asked, the devices).
    virtual std::vector<HandoffDevice> devices(const std::vector<HandoffDevice>& listed) const = 0;
    // The folder for a paired device's files; none for a device that isn't paired or that the
    // engine doesn't know (or while it can't be asked).
    virtual std::optional<Destination> destination(const std::string& device) const = 0;
    // The engine's name for the device, for messages; its id when it has none.
    virtual std::string deviceName(const std::string& device) const = 0;
    // Whether the engine knows a device of that id, paired with Zuvo or not.
    virtual bool knows(const std::string& device) const = 0;

    // Tells the engine that `paths` (relative to the folder) were put in, to be carried.
    virtual void announce(const Destination& destination,
                          const std::vector<std::string>& paths) = 0;
    // Whether `device` has the file at `path` of the folder, as it was put in (of `size`).
    virtual bool has(const std::string& device, const Destination& destination,
                     const std::string& path, std::int64_t size) = 0;

    // How many files of the folder the device still needs, as the engine counts them; none
    // when it can't tell.
    virtual std::optional<std::size_t> outstanding(const std::string& device,
                                                   const Destination& destination) = 0;

    // What changed since the last call: whether the devices or their pairing may have, and the
    // devices that may have received files.
    struct Changes {
        bool devices = false;
        std::set<std::string> progress;
    };
    virtual Changes takeChanges() = 0;
};

}  // namespace zuvo::companion
