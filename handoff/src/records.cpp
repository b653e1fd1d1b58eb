/*
 * Compares devices and jobs field by field and finds repeated device ids, leaving to the text
 * helpers what counts as the same text.
 */
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {

HandoffDevice::HandoffDevice(std::string id, std::string name, bool connected, bool favorite)
    : id(std::move(id)), name(std::move(name)), connected(connected), favorite(favorite) {}

bool operator==(const HandoffDevice& a, const HandoffDevice& b) {
    return textEqual(a.id, b.id) && textEqual(a.name, b.name) && a.connected == b.connected &&
           a.favorite == b.favorite;
}

std::vector<std::size_t> repeatedDeviceEntries(const std::vector<HandoffDevice>& devices) {
    std::vector<std::size_t> repeated;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The first entry with a key is not reported, only later ones: keys k, m, k, k give 2 and
        // 3.
        if (!seen.insert(canonicalKey(devices[i].id)).second) repeated.push_back(i);
    }
    return repeated;
}

bool operator==(const HandoffJob& a, const HandoffJob& b) {
    const auto sameText = [](const std::string& x, const std::string& y) {
        return textEqual(x, y);
    };
    // Files must agree in number and order. An absent text differs from an empty one, and both are
    // present once the last comparison dereferences them.
    return textEqual(a.id, b.id) && textEqual(a.deviceId, b.deviceId) &&
           a.createdAt == b.createdAt &&
           std::equal(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(), sameText) &&
           a.text.has_value() == b.text.has_value() && (!a.text || textEqual(*a.text, *b.text));
}

}  // namespace zuvo
