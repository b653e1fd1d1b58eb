/*
 * Shows one notification per call, over a connection that lasts no longer than that call. notify()
 * fixes a deadline, connects, asks the server for its capabilities to learn whether the body needs
 * escaping, then sends Notify and reads the id from the reply. Both requests go through
 * callBefore(), which drives the connection by hand so that its start, the sending and the waiting
 * count against the same deadline. The helpers report failure as null, an empty optional or a
 * negative number, and notify() turns each of these into an empty result.
 */
#include "zuvo/platform/notifications/desktop_notifier.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace zuvo::platform {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

using Clock = std::chrono::steady_clock;

// Closed without a flush: what is left unsent went unanswered, and a flush could wait forever.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Null when the bus cannot be opened. Neither branch waits for the handshake: it is carried on by
// the sd_bus_process() calls in callBefore(), under the deadline.
Bus connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        if (sd_bus_open_user(&bus) < 0) return nullptr;
        return Bus(bus);
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    // Owned from here on, so that the failing return below releases the bus too.
    Bus owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        return nullptr;
    }
    return owned;
}

// At least 1, because sd-bus takes a timeout of 0 for its own default, and a negative count would
// turn into a huge unsigned one. A deadline missed by 3 ms gives -3000, hence 1.
std::uint64_t microseconds(Clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return static_cast<std::uint64_t>(std::max<decltype(us)>(us, 1));
}

// Sends `call` and serves the connection, its start included, until the reply arrives or the
// deadline passes. The reply, unless it is an error.
Message callBefore(sd_bus* bus, sd_bus_message* call, Clock::time_point deadline) {
    Message reply;
    bool answered = false;
    // Runs inside sd_bus_process(), on the thread that waits below. An error counts as an answer
    // as well, including the one sd-bus makes up when the call times out: the loop ends and the
    // reply stays null. The message is the callback's just while it runs, so keeping it takes a
    // reference.
    const auto keep = [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
        auto* self = static_cast<std::pair<Message*, bool*>*>(userdata);
        *self->second = true;
        if (!sd_bus_message_is_method_error(message, nullptr)) {
            self->first->reset(sd_bus_message_ref(message));
        }
        return 0;
    };
    std::pair<Message*, bool*> state{&reply, &answered};
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus, &slot, call, keep, &state, microseconds(deadline - Clock::now())) <
        0) {
        return nullptr;
    }
    // Dropping the slot cancels a call still pending. Declared after `state`, it goes first on
    // every return, so the callback cannot run with pointers to locals that are gone.
    const Slot pending(slot);
    while (!answered) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return nullptr;
        if (answered) break;
        // Progress was made and more may be queued, so process again before sleeping:
        // sd_bus_wait() is for when nothing is left to do.
        if (processed > 0) continue;
        const auto now = Clock::now();
        if (now >= deadline) return nullptr;
        if (sd_bus_wait(bus, microseconds(deadline - now)) < 0) return nullptr;
    }
    return reply;
}

Message newCall(sd_bus* bus, const char* member) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, service, objectPath, interface, member) < 0) {
        return nullptr;
    }
    return Message(call);
}

// Whether the server reads markup in a notification's body; nothing when it did not answer.
std::optional<bool> readsBodyMarkup(sd_bus* bus, Clock::time_point deadline) {
    const Message call = newCall(bus, "GetCapabilities");
    if (!call) return std::nullopt;
    const Message reply = callBefore(bus, call.get(), deadline);
    char** capabilities = nullptr;
    if (!reply || sd_bus_message_read_strv(reply.get(), &capabilities) < 0) return std::nullopt;
    bool markup = false;
    // The list and each string in it are ours to free, so the loop runs to the end even after a
    // match.
    for (char** c = capabilities; c && *c; ++c) {
        markup = markup || std::string_view(*c) == "body-markup";
        std::free(*c);
    }
    std::free(capabilities);
    return markup;
}

// Works in one pass, so the ampersands it inserts are not escaped again: "a<b & c" becomes "a&lt;b
// &amp; c". Bytes of multibyte UTF-8 characters match no case and pass unchanged.
std::string escapedMarkup(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The array is opened and closed even without a desktop entry, since Notify's signature requires
// the hints argument; it is then empty. Returns a negative number on failure.
int appendHints(sd_bus_message* call, const DesktopNotification& notification) {
    int r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0 && !notification.desktopEntry.empty()) {
        r = sd_bus_message_append(call, "{sv}", "desktop-entry", "s",
                                  notification.desktopEntry.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(call);
}

// The protocol's number: -1 leaves the time to the server, 0 means no expiry, 8 s gives 8000. A
// negative duration becomes 0, so it is not mistaken for -1, and one beyond the 32-bit range is
// capped at INT32_MAX.
std::int32_t expiry(const DesktopNotification& notification) {
    if (!notification.expireTimeout) return -1;
    const auto ms = notification.expireTimeout->count();
    return static_cast<std::int32_t>(std::clamp<decltype(ms)>(ms, 0, INT32_MAX));
}

}  // namespace

// The empty address makes connect() look at the environment, at each notify() and not here.
DesktopNotifier::DesktopNotifier(std::chrono::milliseconds callTimeout)
    : DesktopNotifier(std::string(), callTimeout) {}

DesktopNotifier::DesktopNotifier(std::string busAddress, std::chrono::milliseconds callTimeout)
    : busAddress_(std::move(busAddress)), callTimeout_(callTimeout) {}

std::optional<std::uint32_t> DesktopNotifier::notify(
    const DesktopNotification& notification) const noexcept {
    try {
        // Taken before connecting and shared by both calls: of 500 ms, a server that needs 200 ms
        // for its capabilities leaves at most 300 ms for Notify.
        const auto deadline = Clock::now() + callTimeout_;
        const Bus bus = connect(busAddress_);
        if (!bus) return std::nullopt;
        const auto markup = readsBodyMarkup(bus.get(), deadline);
        if (!markup) return std::nullopt;
        const std::string body = *markup ? escapedMarkup(notification.body) : notification.body;
        const Message call = newCall(bus.get(), "Notify");
        if (!call) return std::nullopt;
        const std::uint32_t replaces = 0;
        char* noActions[] = {nullptr};
        // The arguments must go in the order of Notify's signature, susssasa{sv}i. A replaced id
        // of 0 asks for a new notification.
        if (sd_bus_message_append(call.get(), "susss", notification.appName.c_str(), replaces,
                                  notification.icon.c_str(), notification.summary.c_str(),
                                  body.c_str()) < 0 ||
            sd_bus_message_append_strv(call.get(), noActions) < 0 ||
            appendHints(call.get(), notification) < 0 ||
            sd_bus_message_append(call.get(), "i", expiry(notification)) < 0) {
            return std::nullopt;
        }
        const Message reply = callBefore(bus.get(), call.get(), deadline);
        std::uint32_t id = 0;
        if (!reply || sd_bus_message_read(reply.get(), "u", &id) < 0) return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace zuvo::platform
