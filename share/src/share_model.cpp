#include "zuvo/share/share_model.hpp"

#include "zuvo/handoff/text.hpp"

namespace zuvo {

namespace {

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
    if (favorites.empty() && connected == 1) favorites.insert(onlyConnected->id);
    return favorites;
}

}  // namespace

bool CanonicalTextLess::operator()(const std::string& a, const std::string& b) const {
    return canonicalLess(a, b);
}

ShareModel::ShareModel(std::vector<HandoffDevice> devices, bool hasStore)
    : devices(std::move(devices)),
      hasStore(hasStore),
      selected(objectWillChange, initialSelection(this->devices)) {}

std::vector<HandoffDevice> ShareModel::chosenDevices() const {
    std::vector<HandoffDevice> chosen;
    for (const HandoffDevice& device : devices) {
        if (device.connected && selected->contains(device.id)) chosen.push_back(device);
    }
    return chosen;
}

}  // namespace zuvo
