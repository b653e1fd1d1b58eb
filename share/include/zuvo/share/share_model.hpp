#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zuvo/handoff/records.hpp"
#include "zuvo/platform/observable.hpp"

namespace zuvo {

// Orders texts by their canonical decomposition: canonically equivalent identifiers are one
// member of a set; letter case matters. Any thread.
struct CanonicalTextLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using DeviceIdSet = std::set<std::string, CanonicalTextLess>;

// How far a send has come: the name of the device whose job is being prepared, and the bytes
// copied of all that the send copies.
struct SendProgress {
    std::string device;
    std::uint64_t bytesCopied = 0;
    std::uint64_t bytesTotal = 0;
    friend bool operator==(const SendProgress&, const SendProgress&) = default;
};

// The state behind the share sheet, one shared instance per request (hold it in a shared_ptr).
// Changes of the published fields are announced through objectWillChange before they are stored;
// the plain fields announce nothing. Used on the main thread only.
class ShareModel {
  public:
    // Keeps `devices` in the order given, each device once: the first entry of an id is the
    // device, and later entries of that id (or of a canonically equivalent one) are dropped.
    // Preselects the connected favourites, or else the only connected device.
    // `devicesUnreadable`: the store has a device list, but it cannot be read.
    ShareModel(std::vector<HandoffDevice> devices, bool hasStore, bool devicesUnreadable = false);
    ShareModel(const ShareModel&) = delete;
    ShareModel& operator=(const ShareModel&) = delete;

    observation::ObservableObjectPublisher objectWillChange;

  private:
    std::shared_ptr<const std::vector<HandoffDevice>> deviceList_;

  public:
    const std::vector<HandoffDevice>& devices;
    const bool hasStore;
    const bool devicesUnreadable;
    observation::Published<std::int64_t> fileCount{objectWillChange, 0};
    observation::Published<bool> working{objectWillChange, false};
    observation::Published<std::optional<std::string>> error{objectWillChange};
    // Known while a send reports how far it has come; none before and after.
    observation::Published<std::optional<SendProgress>> progress{objectWillChange};
    std::vector<std::filesystem::path> urls;
    observation::Published<DeviceIdSet> selected;
    std::function<void(std::vector<HandoffDevice>)> send;  // empty: Send does nothing
    std::function<void()> cancel;                          // empty: Cancel does nothing

    // The selected devices that are connected, in the order of `devices`.
    std::vector<HandoffDevice> chosenDevices() const;

    bool isSelected(const std::string& deviceId) const { return selected->contains(deviceId); }

    // `devices`, held apart from the model: for what outlives it, as the sheet's rows may.
    const std::shared_ptr<const std::vector<HandoffDevice>>& sharedDevices() const noexcept {
        return deviceList_;
    }
};

}  // namespace zuvo
