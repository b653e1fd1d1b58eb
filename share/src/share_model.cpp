#include "zuvo/share/share_model.hpp"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {

namespace {

// The first entry of each id, in the order given.
std::vector<HandoffDevice> firstOfEachId(std::vector<HandoffDevice> devices) {
    // `repeated` holds indexes into `devices`, and the single pass below needs them ascending:
    // with five entries and repeated = {2, 4}, entries 0, 1 and 3 are kept.
    const std::vector<std::size_t> repeated = repeatedDeviceEntries(devices);
    if (repeated.empty()) return devices;
    std::vector<HandoffDevice> kept;
    kept.reserve(devices.size() - repeated.size());
    auto next = repeated.begin();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (next != repeated.end() && *next == i) {
            ++next;
        } else {
            kept.push_back(std::move(devices[i]));
        }
    }
    return kept;
}

// The connected favourites; failing those, the only connected device; failing that, nothing.
DeviceIdSet initialSelection(const std::vector<HandoffDevice>& devices) {
    DeviceIdSet favorites;
    const HandoffDevice* onlyConnected = nullptr;
    std::size_t connected = 0;
    for (const HandoffDevice& device : devices) {
        if (!device.connected) continue;
        ++connected;
        onlyConnected = &device;
        if (device.favorite) favorites.insert(device.id);
    }
    // With exactly one connected device the pointer is set and can mean no other. Two connected
    // devices without a favourite leave the selection empty.
    if (favorites.empty() && connected == 1) favorites.insert(onlyConnected->id);
    return favorites;
}

}  // namespace

bool CanonicalTextLess::operator()(const std::string& a, const std::string& b) const {
    return canonicalLess(a, b);
}

ShareModel::ShareModel(std::vector<HandoffDevice> devices, bool hasStore, bool devicesUnreadable)
    : deviceList_(
          std::make_shared<const std::vector<HandoffDevice>>(firstOfEachId(std::move(devices)))),
      devices(*deviceList_),
      hasStore(hasStore),
      devicesUnreadable(devicesUnreadable),
      selected(objectWillChange, initialSelection(this->devices)) {}

std::vector<HandoffDevice> ShareModel::chosenDevices() const {
    std::vector<HandoffDevice> chosen;
    for (const HandoffDevice& device : devices) {
        if (device.connected && selected->contains(device.id)) chosen.push_back(device);
    }
    return chosen;
}

}  // namespace zuvo
