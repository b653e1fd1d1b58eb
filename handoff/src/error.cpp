/*
 * Builds errors through one function per case, each pairing the case with a finished description,
 * and compares them. Only notAFile fills the name; a reason given to malformedRecord or
 * invalidUtf8 ends up in the description alone.
 */
#include "zuvo/handoff/error.hpp"

#include <string>
#include <utility>

#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {

HandoffError::HandoffError(Case kind, std::string name, std::string description)
    : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}

HandoffError HandoffError::notAFile(std::string lastPathComponent) {
    // Built before the name is moved from in the next statement. For "a.txt" it reads “a.txt”
    // isn't a file.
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

// Descriptions are left out: two malformedRecord errors with different reasons are equal, while
// two notAFile errors also need names that textEqual accepts.
bool operator==(const HandoffError& a, const HandoffError& b) {
    return a.kind_ == b.kind_ &&
           (a.kind_ != HandoffError::Case::notAFile || textEqual(a.name_, b.name_));
}

}  // namespace zuvo
