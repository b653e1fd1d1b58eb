#pragma once

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "zuvo/platform/view_tree.hpp"

class QAbstractButton;
class QBoxLayout;
class QWidget;

namespace zuvo::ui::qt {

struct Element;

// The widgets that show one view tree inside a host widget. Each update matches the new tree
// against the widgets of the last one and reuses every widget whose node keeps its kind and its
// place: among siblings a node is known by its kind and how many siblings of that kind come
// before it, and a child of a ForEach by its id. Widgets without a match are made; those left
// over are hidden and deleted later, so an update may run inside one of their signals.
class ElementTree {
  public:
    // `host` shows the root's widget in a layout of its own, and takes the root frame's size.
    explicit ElementTree(QWidget& host);
    ~ElementTree();
    ElementTree(const ElementTree&) = delete;
    ElementTree& operator=(const ElementTree&) = delete;

    void update(const Node& tree);

    // Found by the last update: the buttons carrying the default-action and the cancel-action
    // shortcuts (null when there is none).
    QAbstractButton* defaultButton() const { return defaultButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }

    // Where a widget sits in the tree, as the keys from the root down; empty when it is not ours.
    std::vector<std::string> pathOf(const QWidget* widget) const;
    QWidget* widgetAt(const std::vector<std::string>& path) const;

  private:
    QWidget& host_;
    QBoxLayout* hostLayout_;
    std::unique_ptr<Element> root_;
    QPointer<QAbstractButton> defaultButton_;
    QPointer<QAbstractButton> cancelButton_;
};

}  // namespace zuvo::ui::qt
