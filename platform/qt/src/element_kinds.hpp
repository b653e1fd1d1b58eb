#pragma once

// Which widget shows which node, and making it.

#include <optional>

#include "element.hpp"
#include "zuvo/platform/layout_rules.hpp"
#include "zuvo/platform/view_tree.hpp"

class QWidget;

namespace zuvo::ui::qt {

// A button's label when it is one text; null otherwise.
const Node* textLabel(const Node& button);

// The kind of widget that shows `node` in a stack running along `enclosing`: a ForEach is a list
// that scrolls, except in a horizontal stack; a button is a push button when its label is one
// text and its style not plain.
ViewType viewTypeOf(const Node& node, std::optional<Axis> enclosing);

// A new widget of the kind under `parent`; a list's rows go into `element`.
QWidget* makeWidget(ViewType type, QWidget* parent, Element& element);

}  // namespace zuvo::ui::qt
