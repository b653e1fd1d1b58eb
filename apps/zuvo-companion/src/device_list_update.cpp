/*
 * Makes reading, changing and writing the device list one step among processes, by holding an
 * exclusive lock on a separate file throughout.
 */
#include "device_list_update.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zuvo::companion {
namespace {

// Holds the lock for its lifetime: closing the descriptor releases it. Copies are deleted because
// two owners would close the same descriptor.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            // Saved first, as close may change errno.
            const int error = errno;
            if (fd_ >= 0) ::close(fd_);
            throw std::system_error(error, std::generic_category(),
                                    "Couldn't lock " + file.native());
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace

bool updateDeviceList(
    const HandoffStore& store, const std::filesystem::path& lockFile,
    const std::function<std::vector<HandoffDevice>(const std::vector<HandoffDevice>&)>& change) {
    FileLock lock(lockFile);
    const DeviceList current = store.readDeviceList();
    std::vector<HandoffDevice> updated = change(current.devices);
    // A list that wasn't read is written even when `change` returns it unaltered, so a missing
    // list comes into being even with no devices.
    if (current.state == DeviceList::State::read && updated == current.devices) return false;
    store.writeDevices(updated);
    return true;
}

}  // namespace zuvo::companion
