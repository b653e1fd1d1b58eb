#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo::companion {

// Changes the store's device list under a lock that every companion process takes for it, so
// that `run` following Syncthing and a `favorite` beside it lose neither's change. `change` gets
// the list as it is (empty when missing) and returns the new one; it is written only when it
// differs. Returns whether it was written. Throws what writing throws, and std::system_error
// when the lock can't be had.
bool updateDeviceList(
    const HandoffStore& store, const std::filesystem::path& lockFile,
    const std::function<std::vector<HandoffDevice>(const std::vector<HandoffDevice>&)>& change);

}  // namespace zuvo::companion
