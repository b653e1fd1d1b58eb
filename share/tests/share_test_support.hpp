/*
 * Small helpers that reduce devices, id sets and view nodes to plain lists a test can compare,
 * count a model's announcements, and look up a node's reference within its tree.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zuvo/platform/observable.hpp"
#include "zuvo/platform/view_tree.hpp"
#include "zuvo/share/share_model.hpp"

namespace zuvo::testing_support {

inline HandoffDevice device(std::string id, bool connected, bool favorite = false) {
    std::string name = "Device " + id;
    return HandoffDevice(std::move(id), std::move(name), connected, favorite);
}

inline std::vector<std::string> idsOf(const std::vector<HandoffDevice>& devices) {
    std::vector<std::string> ids;
    for (const HandoffDevice& d : devices) ids.push_back(d.id);
    return ids;
}

inline std::vector<std::string> membersOf(const DeviceIdSet& set) {
    return {set.begin(), set.end()};
}

// Counts the model's announcements while it lives.
class NotificationCounter {
  public:
    explicit NotificationCounter(ShareModel& model)
        : token_(model.objectWillChange.subscribe([this] { ++count_; })) {}
    int count() const { return count_; }

  private:
    int count_ = 0;
    // Declared after count_, so the callback has a counter before it can run, and the subscription
    // ends before the counter goes.
    observation::Subscription token_;
};

inline std::vector<ui::Node::Kind> kindsOf(const std::vector<ui::Node>& nodes) {
    std::vector<ui::Node::Kind> kinds;
    for (const ui::Node& n : nodes) kinds.push_back(n.kind);
    return kinds;
}

// The reference to `node`, which must lie in `root`, with its ancestors.
inline ui::NodeRef refTo(const ui::Node& root, const ui::Node& node) {
    // Matches by address, so an equal copy of a node is not found and gives an empty NodeRef.
    const auto found = ui::findAll(root, [&](const ui::Node& n) { return &n == &node; });
    return found.empty() ? ui::NodeRef{} : found.front();
}

}  // namespace zuvo::testing_support
