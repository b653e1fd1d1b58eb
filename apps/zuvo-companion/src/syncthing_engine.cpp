/*
 * Follows a running Syncthing through a long poll of its events and answers questions from the
 * last state it read. The caller drives it: perform moves the poll along and connects when a try
 * is due, while news gathers in changes_ until takeChanges hands it over. A successful connect
 * leaves state_, client_ and api_ set, and `lost` drops them together, so without them the queries
 * fall back to cautious answers. The poll runs on the multi handle without blocking, but the other
 * requests wait for their replies.
 */
#include "syncthing_engine.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <new>

#include "device_roster.hpp"
#include "syncthing_config.hpp"
#include "syncthing_error.hpp"

namespace zuvo::companion {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// After a loss the waits are 100, 200, 400 and 800 ms, then 1000 ms for as long as connecting
// fails.
constexpr auto firstRetry = 100ms;
constexpr auto lastRetry = 1000ms;
// `lost` and `connect` share this key, so that the log can match the recovery with the problem it
// ends.
constexpr const char* problemKey = "syncthing";
// The events that may change the devices, their pairing, or what a device has.
constexpr const char* subscribed =
    "ConfigSaved,DeviceConnected,DeviceDisconnected,DevicePaused,DeviceResumed,"
    "LocalIndexUpdated,RemoteIndexUpdated,FolderCompletion,StartupComplete";

// libcurl delivers a body in pieces and aborts the transfer when the returned count differs from
// what it handed over, so the full size is returned.
std::size_t append(char* data, std::size_t size, std::size_t count, void* to) {
    static_cast<std::string*>(to)->append(data, size * count);
    return size * count;
}

}  // namespace

SyncthingEngine::SyncthingEngine(std::filesystem::path home, Log& log)
    : home_(std::move(home)), log_(log), multi_(curl_multi_init()) {
    if (!multi_) throw std::bad_alloc();
    // Due at once, so the first perform connects. If that fails it counts as a failed retry, and
    // the next wait is already 200 ms.
    retryAt_ = Clock::now();
    retryDelay_ = firstRetry;
}

SyncthingEngine::~SyncthingEngine() {
    if (poll_) {
        // An easy handle has to leave the multi handle before it is cleaned up. The header list is
        // freed after it, because libcurl doesn't copy such a list.
        curl_multi_remove_handle(multi_, poll_);
        curl_easy_cleanup(poll_);
    }
    curl_slist_free_all(pollHeaders_);
    curl_multi_cleanup(multi_);
}

std::optional<SyncthingEngine::Clock::time_point> SyncthingEngine::deadline() const {
    // Set from the start, or from a failure, until a connect succeeds; empty while Syncthing is
    // being followed.
    return retryAt_;
}

void SyncthingEngine::lost(const std::exception& why) {
    // There may be no poll here: connect can fail before it starts one, and pollEnded has already
    // released its own.
    if (poll_) {
        curl_multi_remove_handle(multi_, poll_);
        curl_easy_cleanup(poll_);
        poll_ = nullptr;
    }
    const bool wasReachable = state_.has_value();
    state_.reset();
    // api_ goes before client_, to which it holds a reference.
    api_.reset();
    client_.reset();
    // Only losing a known state changes the devices; failed retries after that don't report it
    // again.
    if (wasReachable) changes_.devices = true;
    // Said once for each kind of failure, however its details change from try to try.
    const auto* syncthing = dynamic_cast<const SyncthingError*>(&why);
    const std::string kind =
        syncthing ? std::to_string(static_cast<int>(syncthing->kind())) : "other";
    log_.problem(problemKey, Log::Priority::warning,
                 std::string(why.what()) +
                     "; every device counts as not connected until it is back, and the "
                     "companion keeps trying",
                 kind);
    // An empty retryAt_ means the connection was up, so the waits start over at the shortest.
    // Otherwise another try has failed, and the wait doubles up to the limit.
    if (!retryAt_) {
        retryDelay_ = firstRetry;
    } else {
        retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, lastRetry);
    }
    retryAt_ = Clock::now() + retryDelay_;
}

void SyncthingEngine::connect() {
    try {
        client_ = std::make_unique<RestClient>(readGuiEndpoint(home_));
        api_ = std::make_unique<SyncthingApi>(*client_);
        // refresh and startPoll may both throw, so retryAt_ is cleared only after them. The event
        // position starts at 0 because ids from an earlier Syncthing process say nothing about
        // this one.
        refresh();
        since_ = 0;
        startPoll();
        retryAt_.reset();
        log_.ended(problemKey, "Syncthing answers again");
    } catch (const std::exception& e) {
        lost(e);
    }
}

void SyncthingEngine::refresh() {
    SyncthingState fresh = api_->state();
    // Has to be worked out before state_ is overwritten. The sizes are compared first because this
    // form of std::equal reads as many elements from the second list as the first one has. A
    // folder's label and type are left out, so a change in those alone isn't reported.
    const bool same =
        state_ && state_->myId == fresh.myId && state_->connected == fresh.connected &&
        state_->devices.size() == fresh.devices.size() &&
        state_->folders.size() == fresh.folders.size() &&
        std::equal(state_->devices.begin(), state_->devices.end(), fresh.devices.begin(),
                   [](const auto& a, const auto& b) {
                       return a.id == b.id && a.name == b.name && a.paused == b.paused;
                   }) &&
        std::equal(state_->folders.begin(), state_->folders.end(), fresh.folders.begin(),
                   [](const auto& a, const auto& b) {
                       return a.id == b.id && a.path == b.path && a.devices == b.devices &&
                              a.paused == b.paused;
                   });
    state_ = std::move(fresh);
    if (!same) changes_.devices = true;
    // Whatever happened while it was not followed: every device may have got files.
    for (const auto& device : state_->devices) changes_.progress.insert(device.id);
}

void SyncthingEngine::startPoll() {
    poll_ = curl_easy_init();
    if (!poll_) throw std::bad_alloc();
    // The previous poll's handle is gone by now, so its headers can be freed. The body has to be
    // emptied as well, since `append` adds to what is there.
    curl_slist_free_all(pollHeaders_);
    pollHeaders_ = nullptr;
    pollBody_.clear();
    client_->prepare(
        poll_, "/rest/events?since=" + std::to_string(since_) + "&timeout=50&events=" + subscribed,
        pollHeaders_);
    // Syncthing may hold the request for 50 seconds when nothing happens. A limit of 70 seconds
    // leaves its empty answer 20 more to arrive, so a quiet spell isn't taken for a failure.
    curl_easy_setopt(poll_, CURLOPT_TIMEOUT_MS, 70000L);
    curl_easy_setopt(poll_, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(poll_, CURLOPT_WRITEDATA, &pollBody_);
    curl_multi_add_handle(multi_, poll_);
}

void SyncthingEngine::perform() {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == poll_) {
            // The result is passed by value, since libcurl's message is no longer valid once
            // pollEnded removes the handle.
            pollEnded(message->data.result);
        }
    }
    if (retryAt_ && Clock::now() >= *retryAt_) connect();
}

void SyncthingEngine::pollEnded(CURLcode code) {
    long status = 0;
    // The status must be read before the handle is cleaned up. poll_ is then null before anything
    // can throw, so `lost` doesn't release the handle a second time.
    curl_easy_getinfo(poll_, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi_, poll_);
    curl_easy_cleanup(poll_);
    poll_ = nullptr;
    try {
        if (auto error = RestClient::failure(code, status, "GET", "/rest/events", pollBody_)) {
            throw *error;
        }
        handleEvents(pollBody_);
        // Comes after handleEvents, because it empties the body being read and asks for events
        // after the new since_.
        startPoll();
    } catch (const std::exception& e) {
        lost(e);
    }
}

void SyncthingEngine::handleEvents(const std::string& body) {
    json events;
    try {
        events = json::parse(body);
    } catch (const json::exception&) {
        throw SyncthingError(SyncthingError::Kind::failed, "Syncthing's events can't be read");
    }
    if (!events.is_array()) return;
    bool refreshNeeded = false;
    std::int64_t last = since_;
    for (const json& event : events) {
        if (!event.is_object()) continue;
        const std::int64_t id = event.value("id", std::int64_t(0));
        // Ids start again from 1 when Syncthing restarts: what came before is unknown.
        if (id <= since_) refreshNeeded = true;
        last = std::max(last, id);
        const std::string type = event.value("type", "");
        const json data = event.value("data", json::object());
        if (type == "LocalIndexUpdated" || type == "StartupComplete") {
            const std::string folder = data.is_object() ? data.value("folder", "") : "";
            // A local change concerns each device the folder is shared with; a folder that isn't
            // in state_ adds no progress.
            if (const auto* shared = state_->folder(folder)) {
                for (const auto& device : shared->devices) changes_.progress.insert(device);
            }
            if (type == "StartupComplete") refreshNeeded = true;
        } else if (type == "RemoteIndexUpdated" || type == "FolderCompletion") {
            if (data.is_object()) changes_.progress.insert(data.value("device", ""));
        } else {
            // The remaining types concern configuration, connections and pauses, so the state is
            // read again as a whole instead of being patched.
            refreshNeeded = true;
            if (data.is_object() && type == "DeviceConnected") {
                changes_.progress.insert(data.value("id", ""));
            }
        }
    }
    since_ = last;
    // Done once after the loop, so ten such events cost one refresh. If it throws, pollEnded
    // treats the connection as lost.
    if (refreshNeeded) refresh();
}

std::vector<HandoffDevice> SyncthingEngine::devices(
    const std::vector<HandoffDevice>& listed) const {
    if (!state_) return disconnected(listed);
    return storeDevices(roster(*state_, listed));
}

std::optional<Destination> SyncthingEngine::destination(const std::string& device) const {
    if (!state_ || !state_->device(device)) return std::nullopt;
    const SyncthingFolder* folder = state_->folder(zuvoFolderId(state_->myId, device));
    // The folder existing isn't enough: it must also be shared with this device, or there is
    // nowhere to deliver.
    if (!folder || std::find(folder->devices.begin(), folder->devices.end(), device) ==
                       folder->devices.end()) {
        return std::nullopt;
    }
    return Destination{folder->id, folder->path};
}

std::string SyncthingEngine::deviceName(const std::string& device) const {
    if (state_) {
        if (const auto* known = state_->device(device); known && !known->name.empty()) {
            return known->name;
        }
    }
    return device;
}

void SyncthingEngine::announce(const Destination& destination,
                               const std::vector<std::string>& paths) {
    if (!api_) return;
    try {
        // A few hundred paths a request keep its address a reasonable length.
        for (std::size_t at = 0; at < paths.size(); at += 200) {
            const auto end =
                paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), at + 200));
            api_->scan(
                destination.folder,
                std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(at), end));
        }
    } catch (const SyncthingError& e) {
        // A failure of kind `failed` leaves the connection up; the other kinds drop it and start
        // the retries.
        if (e.kind() != SyncthingError::Kind::failed) lost(e);
        // A folder that failed to scan is scanned again by Syncthing itself; the delivery waits.
    }
}

bool SyncthingEngine::has(const std::string& device, const Destination& destination,
                          const std::string& path, std::int64_t size) {
    if (!api_) return false;
    try {
        // What the device still needs, asked once a round: a file among it is not there yet,
        // and only the others are asked about one by one.
        auto needed = needed_.find({device, destination.folder});
        // The answer is kept for this device and folder until takeChanges clears it, so checking
        // many files in one round costs a single listing.
        if (needed == needed_.end()) {
            std::set<std::string> names;
            const json answer = json::parse(
                client_->get("/rest/db/remoteneed?folder=" + queryEscaped(destination.folder) +
                             "&device=" + queryEscaped(device) + "&perpage=1000000"));
            for (const json& file : answer.value("files", json::array())) {
                if (file.is_object()) names.insert(file.value("name", ""));
            }
            needed = needed_.emplace(std::pair{device, destination.folder}, std::move(names)).first;
        }
        if (needed->second.contains(path)) return false;
        const FileAvailability file = api_->file(destination.folder, path);
        // All four must hold. If the local file has changed size since the caller recorded `size`,
        // the answer is false even when the device has the newest version.
        return file.known && file.current && file.size == size &&
               std::find(file.devices.begin(), file.devices.end(), device) != file.devices.end();
    } catch (const SyncthingError& e) {
        if (e.kind() != SyncthingError::Kind::failed) lost(e);
        // Failures read as "not there yet", so doubt delays a confirmation and never makes one.
        return false;
    } catch (const json::exception&) {
        return false;
    }
}

std::optional<std::size_t> SyncthingEngine::outstanding(const std::string& device,
                                                        const Destination& destination) {
    if (!client_) return std::nullopt;
    try {
        const json answer = json::parse(
            client_->get("/rest/db/completion?folder=" + queryEscaped(destination.folder) +
                         "&device=" + queryEscaped(device)));
        // The fallback of -1 marks an answer without the number; zero would wrongly say that
        // nothing is outstanding.
        const auto items = answer.value("needItems", std::int64_t(-1));
        if (items < 0) return std::nullopt;
        return static_cast<std::size_t>(items);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DeliveryEngine::Changes SyncthingEngine::takeChanges() {
    // This is what ends a round: the next call to `has` asks Syncthing afresh what each device
    // needs.
    needed_.clear();
    Changes taken = std::move(changes_);
    // Moving leaves a plain flag as it was, so without this reset `devices` would be reported
    // again on the next call.
    changes_ = {};
    return taken;
}

}  // namespace zuvo::companion
