/*
 * Defines when two records count as equal, finds repeated devices in a list and builds the error
 * values. Record texts are compared with textEqual and repeats are found through canonicalKey, so
 * neither relies on the plain string comparison. The error factories fix the case and the wording
 * together, while error equality looks at the case first and mostly ignores the wording.
 */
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

HandoffDevice::HandoffDevice(std::string id, std::string name, bool connected, bool favorite)
    : id(std::move(id)), name(std::move(name)), connected(connected), favorite(favorite) {}

bool operator==(const HandoffDevice& a, const HandoffDevice& b) {
    return textEqual(a.id, b.id) && textEqual(a.name, b.name) && a.connected == b.connected &&
           a.favorite == b.favorite;
}

// Gives the positions, in ascending order, of entries whose id came earlier in the list; the first
// holder is not reported. Ids a, b, a, a give 2 and 3.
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
    // The files must match in order and in number, as std::equal with both ends given is false for
    // different lengths. An absent text differs from an empty one.
    return textEqual(a.id, b.id) && textEqual(a.deviceId, b.deviceId) &&
           a.createdAt == b.createdAt &&
           std::equal(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(), sameText) &&
           a.text.has_value() == b.text.has_value() && (!a.text || textEqual(*a.text, *b.text));
}

HandoffError::HandoffError(Case kind, std::string name, std::string description)
    : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}

HandoffError HandoffError::notAFile(std::string lastPathComponent) {
    // Built before the return, which moves the name away.
    std::string description = "\u201C" + lastPathComponent + "\u201D isn't a file";
    return HandoffError(Case::notAFile, std::move(lastPathComponent), std::move(description));
}
HandoffError HandoffError::noFiles() {
    return HandoffError(Case::noFiles, {}, "No files were chosen");
}
HandoffError HandoffError::tooManyFiles() {
    // Shown as it stands by the sheet and the tool alike.
    return HandoffError(
        Case::tooManyFiles, {},
        "Choose fewer files (up to " + std::to_string(HandoffStore::maxFiles) + ").");
}
HandoffError HandoffError::emptyText() {
    return HandoffError(Case::emptyText, {}, "The text is empty");
}
HandoffError HandoffError::malformedRecord(std::string reason) {
    return HandoffError(Case::malformedRecord, {}, std::move(reason));
}
HandoffError HandoffError::invalidUtf8(std::string reason) {
    return HandoffError(Case::invalidUtf8, {},
                        "A text is not valid UTF-8, so it cannot be stored: " + reason);
}
HandoffError HandoffError::cancelled() {
    return HandoffError(Case::cancelled, {}, "The job was cancelled before it was queued");
}

bool operator==(const HandoffError& a, const HandoffError& b) {
    // Descriptions don't count: two malformedRecord errors with different reasons are equal, but
    // two notAFile errors must also agree on the name.
    return a.kind_ == b.kind_ &&
           (a.kind_ != HandoffError::Case::notAFile || textEqual(a.name_, b.name_));
}

}  // namespace zuvo
