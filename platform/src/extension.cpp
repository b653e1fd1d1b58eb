/*
 * Hands an extension its input items and records how its request ended. An item provider keeps
 * load handlers by type identifier and runs the matching one on the global queue, so a completion
 * may arrive on another thread than the caller's. A request context leaves the open state once,
 * through finish, which stores the outcome, tells the observers and wakes the main queue. Both
 * classes guard their state with a mutex and call outside code after releasing it.
 */
#include "zuvo/platform/extension.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "zuvo/platform/dispatch.hpp"

namespace zuvo::platform {

// --- Item provider ------------------------------------------------------------------------------

ItemProvider::ItemProvider(const URL& fileURL) {
    // The load handler shares this copy and does not refer to the provider, so a load can outlive
    // it.
    auto item = std::make_shared<const URL>(fileURL);
    registerItem(std::string(fileURLTypeIdentifier),
                 [item](CompletionHandler completion, const LoadOptions&) {
                     completion(item, std::nullopt);
                 });
}

// A type registered twice is kept twice: it is listed twice, and loadItem uses the earlier entry.
void ItemProvider::registerItem(std::string typeIdentifier, LoadHandler loadHandler) {
    std::lock_guard lock(mutex_);
    handlers_.emplace_back(std::move(typeIdentifier), std::move(loadHandler));
}

std::vector<std::string> ItemProvider::registeredTypeIdentifiers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const auto& [type, handler] : handlers_) types.push_back(type);
    return types;
}

// Conforming means equal strings here; no hierarchy of types is consulted.
bool ItemProvider::hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const {
    std::lock_guard lock(mutex_);
    return std::any_of(handlers_.begin(), handlers_.end(),
                       [&](const auto& entry) { return entry.first == typeIdentifier; });
}

void ItemProvider::loadItem(std::string_view typeIdentifier, const LoadOptions& options,
                            CompletionHandler handler) const {
    LoadHandler load;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& entry) {
            return entry.first == typeIdentifier;
        });
        // The handler is copied out so that it can run later without the lock, whatever happens to
        // the provider.
        if (found != handlers_.end()) load = found->second;
    }
    // An unknown type takes the same route as a known one, so its error is also delivered from the
    // global queue and not from inside this call.
    if (!load) {
        load = [](CompletionHandler completion, const LoadOptions&) {
            completion(nullptr,
                       Error{std::string(itemProviderErrorDomain), itemUnavailableError, {}});
        };
    }
    // The handler is called at most once, however often the load handler calls back.
    struct Once {
        std::atomic<bool> called{false};
        CompletionHandler handler;
    };
    auto once = std::make_shared<Once>();
    once->handler = std::move(handler);
    CompletionHandler completion = [once](Item item, std::optional<Error> error) {
        // exchange lets one caller through even when two threads complete at the same moment;
        // later results are dropped.
        if (once->called.exchange(true)) return;
        // Moved out so that its captures go when the call returns, even if the load handler keeps
        // the completion.
        CompletionHandler handler = std::move(once->handler);
        if (handler) handler(std::move(item), std::move(error));
    };
    dispatch::globalAsync(dispatch::QualityOfService::utility,
                          [load = std::move(load), completion = std::move(completion), options] {
                              load(completion, options);
                          });
}

// --- Extension context --------------------------------------------------------------------------

ExtensionContext::ExtensionContext(std::vector<std::shared_ptr<Object>> inputItems)
    : inputItems_(std::move(inputItems)) {}

// The first ending wins: a later one returns false and leaves the stored outcome as it was.
bool ExtensionContext::finish(Outcome outcome) {
    std::vector<std::function<void(const Outcome&)>> observers;
    Outcome ended;
    {
        std::lock_guard lock(mutex_);
        if (outcome_.state != State::open) return false;
        outcome_ = std::move(outcome);
        ended = outcome_;
        // Taking the list empties it, so an observer is not told twice, and the calls below can
        // use the context without deadlock.
        observers.swap(observers_);
    }
    for (const auto& observer : observers) observer(ended);
    // Ending a request queues no task by itself, so a runUntil waiting for isFinished would sleep
    // on without this.
    dispatch::MainQueue::shared().wake();
    return true;
}

void ExtensionContext::completeRequest(std::vector<std::shared_ptr<Object>> items,
                                       std::function<void(bool expired)> completionHandler) {
    Outcome outcome;
    outcome.state = State::completed;
    outcome.returnedItems = std::move(items);
    // The handler is queued only for the call that really ended the request; after an earlier
    // ending it is discarded.
    if (finish(std::move(outcome)) && completionHandler) {
        dispatch::MainQueue::shared().async(
            [handler = std::move(completionHandler)] { handler(false); });
    }
}

void ExtensionContext::cancelRequest(Error error) {
    Outcome outcome;
    outcome.state = State::cancelled;
    outcome.error = std::move(error);
    finish(std::move(outcome));
}

ExtensionContext::Outcome ExtensionContext::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

bool ExtensionContext::isFinished() const {
    std::lock_guard lock(mutex_);
    return outcome_.state != State::open;
}

// Checking the state and adding the observer happen under one lock, so an ending cannot slip
// between them. After the end, the observer runs at once on the calling thread.
void ExtensionContext::onFinish(std::function<void(const Outcome&)> observer) {
    Outcome ended;
    {
        std::lock_guard lock(mutex_);
        if (outcome_.state == State::open) {
            observers_.push_back(std::move(observer));
            return;
        }
        ended = outcome_;
    }
    observer(ended);
}

}  // namespace zuvo::platform
