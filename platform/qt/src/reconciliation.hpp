#pragma once

// Keyed reconciliation: the elements of the last tree are matched to the nodes of the new one,
// reused where a node keeps its kind and its key, and made where none matches.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "element.hpp"
#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {

// Brings `element` up to date with `node`, or makes a new one under `parent` when there is none
// or its widget is of another kind; the element that shows the node.
std::unique_ptr<Element> reconcile(std::unique_ptr<Element> element, const Node& node,
                                   const Context& context, QWidget* parent, Findings& findings);

// A widget that no node shows any more: hidden, and deleted later, so that an update may run
// inside one of its signals.
void retire(QWidget* widget);

// Turns off the widgets an update found to be disabled.
void applyEnabling(const std::vector<QPointer<QWidget>>& disabling);

}  // namespace zuvo::ui::qt
