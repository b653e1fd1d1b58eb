/*
 * Lets an object announce changes to callbacks that last as long as their subscriptions. The
 * publisher owns the shared list of receivers; a subscription holds its receiver and only a weak
 * link to the list, so either side may go first. send works from a copy of the list without the
 * lock, so a receiver may subscribe, cancel or send again.
 */
#include "zuvo/platform/observable.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace zuvo::observation {

struct Subscription::Receiver {
    explicit Receiver(std::function<void()> f) : call(std::move(f)) {}
    std::function<void()> call;
    // Tells a running send to skip a receiver that was cancelled after the list was copied; atomic
    // because the cancel may come from another thread.
    std::atomic<bool> active{true};
};

// The list of receivers. Notifying is for the main thread, but a subscription's owner may be
// destroyed elsewhere, so the list itself is guarded.
struct Subscription::State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Receiver>> receivers;

    void remove(const Receiver* receiver) {
        std::lock_guard lock(mutex);
        std::erase_if(receivers, [&](const auto& r) { return r.get() == receiver; });
    }
};

Subscription::Subscription(std::weak_ptr<State> state, std::shared_ptr<Receiver> receiver) noexcept
    : state_(std::move(state)), receiver_(std::move(receiver)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The old receiver must leave the list before its handle is overwritten, or nothing could
        // remove it later.
        cancel();
        state_ = std::move(other.state_);
        receiver_ = std::move(other.receiver_);
    }
    return *this;
}

Subscription::~Subscription() {
    cancel();
}

// Repeating it does nothing, as receiver_ is then null. A call to the receiver already under way
// is not waited for.
void Subscription::cancel() noexcept {
    if (!receiver_) return;
    receiver_->active = false;
    if (auto state = state_.lock()) state->remove(receiver_.get());
    receiver_.reset();
    state_.reset();
}

// Turns false when the publisher is gone, even though the receiver is still held here.
bool Subscription::active() const noexcept {
    return receiver_ && !state_.expired();
}

ObservableObjectPublisher::ObservableObjectPublisher()
    : state_(std::make_shared<Subscription::State>()) {}

ObservableObjectPublisher::~ObservableObjectPublisher() = default;

Subscription ObservableObjectPublisher::subscribe(std::function<void()> receiver) {
    auto entry = std::make_shared<Subscription::Receiver>(std::move(receiver));
    {
        std::lock_guard lock(state_->mutex);
        state_->receivers.push_back(entry);
    }
    return Subscription(state_, std::move(entry));
}

void ObservableObjectPublisher::send() const {
    // A snapshot keeps every receiver alive through its call, even when its subscription ends
    // during the notification.
    std::vector<std::shared_ptr<Subscription::Receiver>> snapshot;
    {
        std::lock_guard lock(state_->mutex);
        snapshot = state_->receivers;
    }
    // A receiver added during this loop is first called by the next send.
    for (const auto& receiver : snapshot) {
        if (receiver->active && receiver->call) receiver->call();
    }
}

std::size_t ObservableObjectPublisher::subscriberCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers.size();
}

}  // namespace zuvo::observation
