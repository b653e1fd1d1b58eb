/*
 * Pins down how announcements reach receivers: a publisher calls its subscribers in the order they
 * subscribed, and a subscription lasts as long as its token. A published value announces through
 * the publisher it was built with, before the new value is stored, so a receiver that reads it
 * still sees the old one. The harder cases change the set of subscribers while a send is running,
 * from within a receiver or from another thread.
 */
#include "zuvo/platform/observable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zuvo::observation {
namespace {

TEST(ObservableObjectPublisher, NotifiesEverySubscriberInOrderUntilItsTokenIsDropped) {
    ObservableObjectPublisher publisher;
    std::vector<std::string> calls;
    Subscription a = publisher.subscribe([&] { calls.push_back("a"); });
    std::optional<Subscription> b = publisher.subscribe([&] { calls.push_back("b"); });
    EXPECT_TRUE(a.active());

    publisher.send();
    b.reset();
    publisher.send();

    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(publisher.subscriberCount(), 1u);
}

TEST(ObservableObjectPublisher, MovingAndReassigningTokensKeepsExactlyOneSubscriptionEach) {
    ObservableObjectPublisher publisher;
    int first = 0;
    int second = 0;
    Subscription token = publisher.subscribe([&] { ++first; });
    // Moving hands the subscription over without ending or doubling it, so the next send raises
    // `first` to 1.
    Subscription moved = std::move(token);
    publisher.send();
    moved = publisher.subscribe([&] { ++second; });  // ends the first subscription
    publisher.send();

    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(publisher.subscriberCount(), 1u);
    moved.cancel();
    EXPECT_FALSE(moved.active());
    EXPECT_EQ(publisher.subscriberCount(), 0u);
}

TEST(ObservableObjectPublisher, TokenMayOutliveThePublisher) {
    Subscription token;
    {
        ObservableObjectPublisher publisher;
        token = publisher.subscribe([] {});
    }
    // The publisher ended with the inner scope, and its token reports that without being told.
    EXPECT_FALSE(token.active());
    token.cancel();  // nothing left to end; must not touch the publisher
}

TEST(ObservableObjectPublisher, ReceiverMayEndItsOwnAndLaterSubscriptionsDuringANotification) {
    ObservableObjectPublisher publisher;
    int selfCalls = 0;
    int laterCalls = 0;
    std::optional<Subscription> self;
    std::optional<Subscription> later;
    // The first send runs this receiver, which removes both subscriptions before `later` has its
    // turn. That leaves 1 and 0 calls, and the second send finds nobody.
    self = publisher.subscribe([&] {
        ++selfCalls;
        self.reset();   // destroys the running receiver's own token
        later.reset();  // and one that has not been called yet
    });
    later = publisher.subscribe([&] { ++laterCalls; });

    publisher.send();
    publisher.send();

    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(publisher.subscriberCount(), 0u);
}

TEST(ObservableObjectPublisher, ReceiverSubscribedDuringANotificationWaitsForTheNextOne) {
    ObservableObjectPublisher publisher;
    int added = 0;
    std::vector<Subscription> tokens;
    tokens.reserve(4);
    Subscription adder = publisher.subscribe([&] {
        // The check for an empty list limits this to one addition. The first send adds the
        // receiver without calling it, the second calls it once.
        if (tokens.empty()) tokens.push_back(publisher.subscribe([&] { ++added; }));
    });

    publisher.send();
    EXPECT_EQ(added, 0);
    publisher.send();
    EXPECT_EQ(added, 1);
}

TEST(ObservableObjectPublisher, TokenMayBeDroppedOnAnotherThreadWhileNotifying) {
    ObservableObjectPublisher publisher;
    std::atomic<int> calls = 0;
    std::optional<Subscription> token = publisher.subscribe([&] { ++calls; });

    // The token goes at an unknown moment among the 1000 sends, so the number of calls is open;
    // what is fixed is that none follow after the join.
    std::thread dropper([&] { token.reset(); });
    for (int i = 0; i < 1000; ++i) publisher.send();
    dropper.join();
    const int before = calls;
    publisher.send();

    EXPECT_EQ(calls, before);
    EXPECT_EQ(publisher.subscriberCount(), 0u);
}

struct Counter {
    ObservableObjectPublisher publisher;
    int notifications = 0;
    // The receiver keeps `this`, so a Counter must stay where it was built. As the last member the
    // token is destroyed first, while the count and the publisher still exist.
    Subscription token = publisher.subscribe([this] { ++notifications; });
};

TEST(Published, ConstructionNotifiesNobodyAndReadingIsPlain) {
    Counter counter;
    Published<int> number(counter.publisher, 7);
    Published<std::optional<std::string>> text(counter.publisher);

    EXPECT_EQ(number.get(), 7);
    EXPECT_EQ(*number + 1, 8);
    EXPECT_FALSE(text->has_value());
    EXPECT_EQ(counter.notifications, 0);
}

TEST(Published, EveryAssignmentNotifiesOnceBeforeTheValueIsStoredEvenWhenEqual) {
    ObservableObjectPublisher publisher;
    Published<bool> flag(publisher, false);
    std::vector<bool> seenAtNotification;
    Subscription token = publisher.subscribe([&] { seenAtNotification.push_back(flag.get()); });

    flag = true;
    flag = true;
    flag = false;

    // Each entry is the value held before its assignment: false before the first, true before the
    // second and the third.
    EXPECT_EQ(seenAtNotification, (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(flag);
}

TEST(Published, OneModifyAccessNotifiesOnceWhateverItChanges) {
    Counter counter;
    Published<std::set<std::string>> set(counter.publisher);

    // The access is announced as a whole, so two insertions count once. The call further down also
    // shows that modify passes on what the function returns.
    set.modify([](auto& s) {
        s.insert("a");
        s.insert("b");
    });
    EXPECT_EQ(counter.notifications, 1);
    const bool erased = set.modify([](auto& s) { return s.erase("a") == 1; });
    EXPECT_TRUE(erased);
    EXPECT_EQ(counter.notifications, 2);
    EXPECT_EQ(*set, (std::set<std::string>{"b"}));
}

TEST(Published, ReceiverMayAssignAgainDuringANotification) {
    ObservableObjectPublisher publisher;
    Published<int> number(publisher, 0);
    int notifications = 0;
    Subscription token = publisher.subscribe([&] {
        // Assigning 1 announces first; the receiver then assigns 5, which announces again and is
        // stored, and at last the outer 1 is stored over it. Without the condition on the count
        // the receiver would call itself without end.
        if (++notifications == 1) number = 5;  // nested change, announced in turn
    });

    number = 1;

    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(number.get(), 1);  // the outer assignment stores last
}

}  // namespace
}  // namespace zuvo::observation
