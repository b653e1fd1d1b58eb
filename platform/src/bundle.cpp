/*
 * Keeps an info dictionary behind a mutex; main() gives the process-wide one, created on first use
 * from the shipped entries. Lookups return copies made under the lock, so a later replacement does
 * not disturb a caller.
 */
#include "zuvo/platform/bundle.hpp"

#include <utility>

#include "zuvo/platform/app_group.hpp"

namespace zuvo::platform {

Bundle& Bundle::main() {
    static Bundle bundle(shippedInfoDictionary());
    return bundle;
}

Bundle::Bundle(InfoDictionary info) : info_(std::move(info)) {}

std::optional<InfoValue> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = info_.find(key);
    if (found == info_.end()) return std::nullopt;
    return found->second;
}

InfoDictionary Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    return info_;
}

// Replaces the whole dictionary without merging: a key absent from the new one is gone.
void Bundle::setInfoDictionary(InfoDictionary info) {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
}

InfoDictionary shippedInfoDictionary() {
    return {{"AppGroupIdentifier", defaultAppGroupIdentifier()}};
}

}  // namespace zuvo::platform
