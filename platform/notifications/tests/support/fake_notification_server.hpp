#pragma once

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuvo::testing {

// What a Notify call carried.
struct ReceivedNotification {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktopEntry;  // the hint, when there was one
    std::int32_t expireTimeout = 0;
};

// A notification server (org.freedesktop.Notifications) on a bus, served by a thread of its
// own: it records each Notify and answers it with the next id, or, when told to hold, never
// answers.
class FakeNotificationServer {
  public:
    struct Options {
        bool bodyMarkup = true;    // lists "body-markup" among its capabilities
        bool holdReplies = false;  // takes calls but answers none
    };

    // Owns the name on the bus at `address` before it returns.
    FakeNotificationServer(const std::string& address, Options options);
    explicit FakeNotificationServer(const std::string& address)
        : FakeNotificationServer(address, Options{}) {}
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    std::vector<ReceivedNotification> received() const;
    // Waits until `count` notifications have come, or a few seconds have passed; whether they
    // came.
    bool waitFor(std::size_t count) const;

  private:
    static int onCall(sd_bus_message* call, void* self, sd_bus_error* error);
    void serve();

    Options options_;
    sd_bus* bus_ = nullptr;
    int stop_ = -1;  // an eventfd that ends serve()
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedNotification> received_;
    std::vector<sd_bus_message*> held_;
};

}  // namespace zuvo::testing
