#pragma once

// Where a widget sits in a tree of elements, as keys from the root down, and the way back from
// such a path to a widget: how the focus finds its place again after the tree is redrawn.

#include <string>
#include <vector>

#include "element.hpp"

class QWidget;

namespace zuvo::ui::qt {

// The keys from `root` ("root") down to `widget`; empty when it is not in the tree.
std::vector<std::string> pathOf(const Element* root, const QWidget* widget);

// The widget at `path`, built when it is a row of a list that has none; null when the tree has
// nothing there.
QWidget* widgetAt(const Element* root, const std::vector<std::string>& path);

// The row that a scrolling list shows first, built; null when no list names one.
QWidget* initialRowIn(const Element* root);

}  // namespace zuvo::ui::qt
