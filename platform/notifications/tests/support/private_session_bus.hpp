#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zuvo::testing {

// A session bus of the test's own: a dbus-daemon listening on a socket in a fresh directory,
// with no services to start on demand, stopped when the value goes away.
class PrivateSessionBus {
  public:
    // Why there can be none here (no dbus-daemon to run); empty when there can.
    static std::string unavailableReason();

    PrivateSessionBus();  // throws std::runtime_error when the daemon does not start
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Its D-Bus address, for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    std::filesystem::path directory_;
    std::string address_;
    pid_t daemon_ = -1;
};

}  // namespace zuvo::testing
