#pragma once

// How a view tree is laid out, apart from the widgets that show it: which way a stack runs,
// which nodes take the room they are offered, which children a stack aligns, and the spacing
// between a stack's items. A renderer follows them with its own widgets; they are tested
// without one.

#include <optional>
#include <vector>

#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui {

// The gap between the items of a stack that sets no spacing of its own: 8 points, about half a
// line of body text, which parts neighbouring controls without spending the small sheet's room.
inline constexpr int defaultStackSpacing = 8;

enum class Axis { vertical, horizontal };

Axis crossAxis(Axis axis);

// The axis the node's children are laid out along: a stack's own, a ForEach's enclosing one
// (vertical when there is none), and the enclosing one for every other kind.
std::optional<Axis> axisOf(const Node& node, std::optional<Axis> enclosing);

// Whether the node takes whatever room it is offered along `axis` (a spacer only along its
// stack's axis), as the declarative toolkits lay it out. A frame fixes a node's size. The
// children of a ForEach are taken to be alike: its first child decides for it.
bool flexible(const Node& node, Axis axis, std::optional<Axis> enclosing);
bool anyFlexible(const std::vector<Node>& nodes, Axis axis, std::optional<Axis> enclosing);

// Whether the stack's alignment places `child` across the stack's `axis`: not when the child
// fills that direction, nor for a text, which aligns its own lines.
bool alignedAcross(const Node& child, Axis axis);

// Which parts of a framed stack's alignment place its content: along each direction, only when
// none of its children takes the room there. A stack without a frame places nothing.
struct FramePlacement {
    bool horizontal = false;
    bool vertical = false;
    friend bool operator==(const FramePlacement&, const FramePlacement&) = default;
};
FramePlacement framePlacement(const Node& stack, Axis axis);

// The spacing between the items of a stack or a ForEach that sits in a stack running along
// `enclosing` with `enclosingSpacing`: a stack's own (the default when it sets none); a ForEach
// takes its enclosing stack's, and the default outside any stack.
int spacingOf(const Node& node, std::optional<Axis> enclosing, int enclosingSpacing);

}  // namespace zuvo::ui
