/*
 * Plays the notification service on a given bus and keeps a record of what it was sent. The
 * constructor joins the bus and claims the name on the caller's thread, then hands the connection
 * to a thread running serve(), where sd-bus passes incoming calls to onCall(). From then on the
 * connection and the held calls belong to that thread, until the destructor stops and joins it.
 * The recorded notifications are shared with the test's threads, so a mutex guards them and a
 * condition variable announces each new one.
 */
#include "fake_notification_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string_view>

namespace zuvo::testing {

namespace {

// Copies the list and frees what sd-bus allocated for it. A failed read gives an empty vector,
// just as an empty list does.
std::vector<std::string> readStrings(sd_bus_message* message) {
    char** strings = nullptr;
    std::vector<std::string> read;
    if (sd_bus_message_read_strv(message, &strings) < 0) return read;
    for (char** s = strings; s && *s; ++s) {
        read.emplace_back(*s);
        std::free(*s);
    }
    std::free(strings);
    return read;
}

// The hint "desktop-entry" of a{sv}, skipping the others.
std::string desktopEntry(sd_bus_message* message) {
    std::string entry;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return entry;
    // Returns 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(message, "s", &key);
        const char* value = nullptr;
        if (key && std::string_view(key) == "desktop-entry" &&
            sd_bus_message_read(message, "v", "s", &value) >= 0) {
            entry = value;
        } else {
            // The variant must be consumed in either case, also when the hint holds something
            // other than a string: an entry cannot be left with part of it unread.
            sd_bus_message_skip(message, "v");
        }
        sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    return entry;
}

}  // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& address, Options options)
    : options_(options) {
    // The object is added before the name is requested, so a client that finds the name finds the
    // object too. With flags of 0 the request fails if the name is taken, instead of queueing for
    // it.
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_object(bus_, nullptr, "/org/freedesktop/Notifications", onCall, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) {
        // A constructor that throws gets no destructor call, so the bus is released here.
        sd_bus_flush_close_unref(bus_);
        throw std::runtime_error("the notification server could not join the bus");
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, since serve() uses both the bus and the eventfd.
    thread_ = std::thread([this] { serve(); });
}

FakeNotificationServer::~FakeNotificationServer() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    // The thread uses the bus, the eventfd and the held calls, so they are released after it has
    // ended.
    thread_.join();
    ::close(stop_);
    for (sd_bus_message* call : held_) sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus_);
}

std::vector<ReceivedNotification> FakeNotificationServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// True at once when enough have already come, since the condition is tested before waiting.
bool FakeNotificationServer::waitFor(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return received_.size() >= count; });
}

// Runs on the serving thread, within sd_bus_process(). Returning 0 tells sd-bus that the call was
// not handled here, a positive number that it was, and a negative one that it failed.
int FakeNotificationServer::onCall(sd_bus_message* call, void* self, sd_bus_error*) {
    auto& server = *static_cast<FakeNotificationServer*>(self);
    if (sd_bus_message_is_method_call(call, "org.freedesktop.Notifications", "GetCapabilities")) {
        std::vector<char*> capabilities{const_cast<char*>("body"),
                                        const_cast<char*>("icon-static")};
        if (server.options_.bodyMarkup) capabilities.push_back(const_cast<char*>("body-markup"));
        capabilities.push_back(nullptr);
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0) r = sd_bus_message_append_strv(reply, capabilities.data());
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    if (!sd_bus_message_is_method_call(call, "org.freedesktop.Notifications", "Notify")) return 0;
    ReceivedNotification n;
    const char* appName = nullptr;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // Each read moves on through the message, so the fields have to be taken in the order of the
    // signature: these five, the actions, the hints, the timeout. The strings point into the
    // message and are copied below.
    if (sd_bus_message_read(call, "susss", &appName, &n.replacesId, &icon, &summary, &body) < 0) {
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "bad Notify");
    }
    n.appName = appName;
    n.icon = icon;
    n.summary = summary;
    n.body = body;
    n.actions = readStrings(call);
    n.desktopEntry = desktopEntry(call);
    sd_bus_message_read(call, "i", &n.expireTimeout);
    std::uint32_t id = 0;
    {
        std::lock_guard lock(server.mutex_);
        server.received_.push_back(std::move(n));
        // Taken under the same lock as the insertion, so the id is the notification's place in the
        // record, starting at 1.
        id = static_cast<std::uint32_t>(server.received_.size());
        server.arrived_.notify_all();
    }
    if (server.options_.holdReplies) {
        // Already recorded, so waitFor() sees it. Returning 1 without a reply leaves the caller
        // waiting; 0 would have sd-bus answer with an error.
        server.held_.push_back(sd_bus_message_ref(call));
        return 1;
    }
    return sd_bus_reply_method_return(call, "u", id);
}

void FakeNotificationServer::serve() {
    for (;;) {
        // Drained before polling, because messages that sd-bus has already read from the socket
        // would not wake poll().
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        // The bus's own deadline (as for its start), else none.
        std::uint64_t until = UINT64_MAX;
        int timeout = -1;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                                        static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            // sd-bus gives an absolute time on the monotonic clock in microseconds, poll() wants
            // milliseconds from now. Adding 1 avoids waking early and spinning: 2500 µs left gives
            // 3 ms. A time already past gives 0.
            timeout = until > nowUs ? static_cast<int>((until - nowUs) / 1000 + 1) : 0;
        }
        // Asked anew each round, since the events sd-bus waits for change, for instance when it
        // has output to send.
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {stop_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) continue;
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace zuvo::testing
