#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "focus_order.hpp"
#include "zuvo/platform/view_tree.hpp"

class QAbstractButton;
class QBoxLayout;
class QWidget;

namespace zuvo::ui::qt {

struct Element;
class TextView;

// The widgets that show one view tree inside a host widget. Each update matches the new tree
// against the widgets of the last one and reuses every widget whose node keeps its kind and its
// place: among siblings a node is known by its kind and how many siblings of that kind come
// before it, and a child of a ForEach by its id. Widgets without a match are made; those left
// over are hidden and deleted later, so an update may run inside one of their signals. The rows
// of a ForEach that scrolls have widgets only while they are in view (see ScrollingList); the
// tree that an update was given must outlive it until the next update, since rows that come into
// view later are built from it.
class ElementTree {
  public:
    // `host` shows the root's widget in a layout of its own, and takes the root frame's size;
    // the texts of the tree's keys come from `lookup`.
    ElementTree(QWidget& host, TextLookup lookup);
    ~ElementTree();
    ElementTree(const ElementTree&) = delete;
    ElementTree& operator=(const ElementTree&) = delete;

    // Brings the widgets up to date with `tree`. Widgets that the tree turns off are turned off
    // last: `beforeDisabling` runs just before, when every other change is made, so the focus can
    // leave them for a place that stays usable (see willBeDisabled) rather than be pushed along
    // by Qt from one widget to the next.
    void update(const Node& tree, const std::function<void()>& beforeDisabling = {});

    // During `beforeDisabling`: whether the update is about to turn off `widget` or one of its
    // ancestors.
    bool willBeDisabled(const QWidget& widget) const;

    // Found by the last update: the buttons carrying the default-action and the cancel-action
    // shortcuts (null when there is none), and the order in which Tab visits the controls.
    QAbstractButton* defaultButton() const { return defaultButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    const FocusOrder& focusOrder() const { return focusOrder_; }
    // The row that a scrolling list shows first (see Node::scrollPosition), built; null when no
    // list names one.
    QWidget* initialRow() const;

    // Tells assistive technologies of the alerts that the last update showed or changed; whether
    // there were any.
    bool announceAlerts();
    // What the last update has to tell screen readers politely, in order (a progress row's).
    const std::vector<QString>& announcements() const { return announcements_; }

    // How long a progress view that a tree brings waits before it shows.
    void setProgressDelay(std::chrono::milliseconds delay) { progressDelay_ = delay; }

    // Where a widget sits in the tree, as the keys from the root down; empty when it is not ours.
    std::vector<std::string> pathOf(const QWidget* widget) const;
    // The widget at `path`, built when it is a row of a list that has none; null when the tree
    // has nothing there.
    QWidget* widgetAt(const std::vector<std::string>& path) const;

  private:
    QWidget& host_;
    TextLookup lookup_;
    QBoxLayout* hostLayout_;
    std::chrono::milliseconds progressDelay_{1000};
    std::unique_ptr<Element> root_;
    QPointer<QAbstractButton> defaultButton_;
    QPointer<QAbstractButton> cancelButton_;
    FocusOrder focusOrder_;
    std::vector<QPointer<QWidget>> disabling_;
    std::vector<QPointer<TextView>> alerts_;
    std::vector<QString> announcements_;
};

}  // namespace zuvo::ui::qt
