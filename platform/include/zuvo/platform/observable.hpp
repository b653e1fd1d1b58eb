#pragma once

// Observation of objects: an object owns an ObservableObjectPublisher, announces every change of
// one of its Published fields through it before the change is stored, and observers subscribe to
// the announcements. Objects and their fields are used on the main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace zuvo::observation {

class ObservableObjectPublisher;

// Keeps one subscription alive; dropping it (or calling cancel) ends the subscription. It may
// outlive its publisher, and may be dropped on any thread.
class Subscription {
  public:
    Subscription() noexcept = default;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    // Ends the subscription: the receiver is not called again, not even later in a notification
    // that is under way on this thread. Cancelled from another thread while a notification runs,
    // the receiver may still get that notification's call.
    void cancel() noexcept;
    bool active() const noexcept;

  private:
    friend class ObservableObjectPublisher;
    struct Receiver;
    struct State;
    Subscription(std::weak_ptr<State> state, std::shared_ptr<Receiver> receiver) noexcept;

    std::weak_ptr<State> state_;
    std::shared_ptr<Receiver> receiver_;
};

// Announces that its object is about to change. A receiver may cancel any subscription, subscribe
// new receivers or change the object again while it is being notified; a receiver subscribed
// during a notification is first called by the next one.
class ObservableObjectPublisher {
  public:
    ObservableObjectPublisher();
    ObservableObjectPublisher(const ObservableObjectPublisher&) = delete;
    ObservableObjectPublisher& operator=(const ObservableObjectPublisher&) = delete;
    ~ObservableObjectPublisher();

    [[nodiscard]] Subscription subscribe(std::function<void()> receiver);

    // Calls every receiver subscribed when the call starts, in the order of subscription.
    void send() const;

    std::size_t subscriberCount() const;

  private:
    std::shared_ptr<Subscription::State> state_;
};

// A field whose every change is announced through its object's publisher before it is stored:
// each assignment (also of an equal value) and each modify access notifies exactly once.
// Constructing the field notifies nobody; reading it is plain.
template <typename T>
class Published {
  public:
    explicit Published(ObservableObjectPublisher& publisher, T initial = T{})
        : publisher_(publisher), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    Published& operator=(T value) {
        publisher_.send();
        value_ = std::move(value);
        return *this;
    }

    // One in-place change, e.g. selected.modify([&](auto& set) { set.insert(id); }); returns
    // what `change` returns.
    template <typename Change>
    decltype(auto) modify(Change&& change) {
        publisher_.send();
        return std::invoke(std::forward<Change>(change), value_);
    }

    const T& get() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    const T* operator->() const noexcept { return &value_; }

  private:
    ObservableObjectPublisher& publisher_;
    T value_;
};

}  // namespace zuvo::observation
