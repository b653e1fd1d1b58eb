#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::platform {

// A notification as the desktop shows it (org.freedesktop.Notifications, Notify). Every text is
// plain: the notifier escapes the body for a server that reads markup in it.
struct DesktopNotification {
    std::string summary;
    std::string body;
    std::string appName;
    std::string icon;          // an icon theme's name or a file:// URI; empty for none
    std::string desktopEntry;  // the program's desktop file, without ".desktop"; empty for none
    // How long it stays; absent leaves it to the server, zero keeps it until dismissed.
    std::optional<std::chrono::milliseconds> expireTimeout;
};

// Sends desktop notifications over the session bus. Each notify() opens a connection of its
// own, so any thread may call it, and waits for the bus and the server no longer than the call
// timeout in all. Without a session bus, without a notification server on it, or when either is
// too slow, nothing is shown and only the result says so: a notification is never worth an
// error.
class DesktopNotifier {
  public:
    static constexpr std::chrono::milliseconds defaultCallTimeout{500};

    // The session bus that the environment names (DBUS_SESSION_BUS_ADDRESS, else the user's
    // bus in XDG_RUNTIME_DIR).
    explicit DesktopNotifier(std::chrono::milliseconds callTimeout = defaultCallTimeout);
    // The bus at a D-Bus address ("unix:path=..."); an empty one means the environment's.
    explicit DesktopNotifier(std::string busAddress,
                             std::chrono::milliseconds callTimeout = defaultCallTimeout);

    // The id the server gave the notification; nothing when it was not shown.
    std::optional<std::uint32_t> notify(const DesktopNotification& notification) const noexcept;

  private:
    std::string busAddress_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace zuvo::platform
