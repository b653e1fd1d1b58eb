#include <utility>

#include "layout.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {

HandoffStore::HandoffStore(std::filesystem::path root, std::shared_ptr<FileSystem> fileSystem)
    : root_(std::move(root)), fs_(fileSystem ? std::move(fileSystem) : systemFileSystem()) {}

std::filesystem::path HandoffStore::inbox() const {
    return layout::inbox(root_);
}

std::vector<std::string> HandoffStore::inboxEntries() const noexcept {
    try {
        return fs_->list(inbox());
    } catch (...) {
        return {};
    }
}

void HandoffStore::writeDevices(const std::vector<HandoffDevice>& devices) const {
    fs_->createDirectories(root_);
    const std::string bytes = encodeDevices(devices);
    fs_->writeAtomically(layout::devices(root_), bytes);
}

std::vector<HandoffDevice> HandoffStore::readDevices() const noexcept {
    try {
        return decodeDevices(fs_->readFile(layout::devices(root_)));
    } catch (...) {
        return {};
    }
}

}  // namespace zuvo
