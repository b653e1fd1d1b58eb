#include <string>
#include <system_error>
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
    // readDevices reads no larger list.
    if (bytes.size() > maxDeviceListBytes) {
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                "The device list is too large: its encoding would exceed " +
                                    std::to_string(maxDeviceListBytes >> 20) +
                                    " MiB, more than can be read back");
    }
    fs_->writeAtomically(layout::devices(root_), bytes);
}

std::vector<HandoffDevice> HandoffStore::readDevices() const noexcept {
    return readDeviceList().devices;
}

DeviceList HandoffStore::readDeviceList() const noexcept {
    DeviceList list;
    try {
        list.state = DeviceList::State::unreadable;
        list.devices = decodeDevices(fs_->readFile(layout::devices(root_), maxDeviceListBytes));
        list.state = DeviceList::State::read;
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            list.state = DeviceList::State::missing;
    } catch (...) {
    }
    return list;
}

}  // namespace zuvo
