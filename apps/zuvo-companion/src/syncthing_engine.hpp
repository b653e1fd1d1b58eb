#pragma once

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "delivery_engine.hpp"
#include "log.hpp"
#include "rest_client.hpp"
#include "syncthing_api.hpp"

namespace zuvo::companion {

// Delivery over Syncthing: the devices and folders from its REST interface, kept current by
// its event stream, long-polled through a curl multi handle that the caller's loop waits on
// (curl_multi_poll) beside its own descriptors. While Syncthing can't be reached, or refuses
// the key, it says why once and tries again with a growing delay (at most a second); requests
// that fail put it back there. Requests other than the long poll are made in the loop's
// thread, each within a timeout. Not thread-safe.
class SyncthingEngine : public DeliveryEngine {
  public:
    using Clock = std::chrono::steady_clock;

    SyncthingEngine(std::filesystem::path home, Log& log);
    ~SyncthingEngine() override;
    SyncthingEngine(const SyncthingEngine&) = delete;
    SyncthingEngine& operator=(const SyncthingEngine&) = delete;

    // The handle to wait on, and when the engine next wants to be called without a transfer
    // having moved (a retry); none for no such time.
    CURLM* multi() const { return multi_; }
    std::optional<Clock::time_point> deadline() const;
    // Moves the transfers on, handles the events that came, connects again when it is time.
    void perform();

    bool reachable() const override { return state_.has_value(); }
    std::vector<HandoffDevice> devices(const std::vector<HandoffDevice>& listed) const override;
    std::optional<Destination> destination(const std::string& device) const override;
    std::string deviceName(const std::string& device) const override;
    bool knows(const std::string& device) const override {
        return state_ && state_->device(device);
    }
    void announce(const Destination& destination, const std::vector<std::string>& paths) override;
    bool has(const std::string& device, const Destination& destination, const std::string& path,
             std::int64_t size) override;
    std::optional<std::size_t> outstanding(const std::string& device,
                                           const Destination& destination) override;
    Changes takeChanges() override;

  private:
    void connect();
    void refresh();
    void startPoll();
    void pollEnded(CURLcode code);
    void handleEvents(const std::string& body);
    // Syncthing failed: says so once, forgets its state, and tries again later.
    void lost(const std::exception& why);

    std::filesystem::path home_;
    Log& log_;
    CURLM* multi_;
    std::unique_ptr<RestClient> client_;
    std::unique_ptr<SyncthingApi> api_;
    std::optional<SyncthingState> state_;
    Changes changes_;

    CURL* poll_ = nullptr;  // the long poll, while one runs
    curl_slist* pollHeaders_ = nullptr;
    std::string pollBody_;
    std::int64_t since_ = 0;

    // Per device and folder, the files it needed when first asked since the last changes.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> needed_;
    std::optional<Clock::time_point> retryAt_;
    Clock::duration retryDelay_{};
};

}  // namespace zuvo::companion
