#include <string>
#include <system_error>
#include <utility>

#include "layout.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {

void HandoffStore::writeDevices(const std::vector<HandoffDevice>& devices) const {
    createDirectoriesDurably(root_);
    const std::string bytes = encodeDevices(devices);
    // readDevices reads no larger list.
    if (bytes.size() > maxDeviceListBytes) {
        throw std::system_error(std::make_error_code(std::errc::file_too_large),
                                "The device list is too large: its encoding would exceed " +
                                    std::to_string(maxDeviceListBytes >> 20) +
                                    " MiB, more than can be read back");
    }
    fs_->writeAtomically(layout::devices(root_), bytes);
    // Replaced: readers may have seen the new list already, so a failed flush of its entry can
    // be neither undone nor told as if nothing had happened.
    try {
        fs_->sync(root_);
    } catch (const std::system_error&) {
    }
}

std::vector<HandoffDevice> HandoffStore::readDevices() const noexcept {
    // Callers can't tell a missing or unreadable list from an empty one here; readDeviceList keeps
    // the state.
    return readDeviceList().devices;
}

DeviceList HandoffStore::readDeviceList() const noexcept {
    DeviceList list;
    try {
        // Set first, so that whatever throws on the next line leaves this state behind; only a
        // missing file changes it afterwards. The devices are assigned after the whole list has
        // decoded, so a damaged list never yields some of its entries.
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
