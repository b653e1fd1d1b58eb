#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {
namespace {

std::string describe(HandoffError::Case kind, const std::string& name) {
    switch (kind) {
        case HandoffError::Case::notAFile:
            return "\u201C" + name + "\u201D isn't a file";
        case HandoffError::Case::noFiles:
            return "No files were chosen";
        case HandoffError::Case::tooManyFiles:
            // Shown as it stands by the sheet and the tool alike.
            return "Choose fewer files (up to " + std::to_string(HandoffStore::maxFiles) + ").";
        case HandoffError::Case::emptyText:
            return "The text is empty";
        case HandoffError::Case::cancelled:
            return "The job was cancelled before it was queued";
    }
    return {};
}

}  // namespace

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
        if (!seen.insert(canonicalKey(devices[i].id)).second) repeated.push_back(i);
    }
    return repeated;
}

bool operator==(const HandoffJob& a, const HandoffJob& b) {
    const auto sameText = [](const std::string& x, const std::string& y) {
        return textEqual(x, y);
    };
    return textEqual(a.id, b.id) && textEqual(a.deviceId, b.deviceId) &&
           a.createdAt == b.createdAt &&
           std::equal(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(), sameText) &&
           a.text.has_value() == b.text.has_value() && (!a.text || textEqual(*a.text, *b.text));
}

HandoffError::HandoffError(Case kind, std::string name)
    : kind_(kind), name_(std::move(name)), description_(describe(kind_, name_)) {}

HandoffError HandoffError::notAFile(std::string lastPathComponent) {
    return HandoffError(Case::notAFile, std::move(lastPathComponent));
}
HandoffError HandoffError::noFiles() {
    return HandoffError(Case::noFiles, {});
}
HandoffError HandoffError::tooManyFiles() {
    return HandoffError(Case::tooManyFiles, {});
}
HandoffError HandoffError::emptyText() {
    return HandoffError(Case::emptyText, {});
}
HandoffError HandoffError::cancelled() {
    return HandoffError(Case::cancelled, {});
}

bool operator==(const HandoffError& a, const HandoffError& b) {
    return a.kind_ == b.kind_ &&
           (a.kind_ != HandoffError::Case::notAFile || textEqual(a.name_, b.name_));
}

}  // namespace zuvo
