/*
 * Answers layout questions about a node tree without changing it: which way a node lays out its
 * children, and whether it takes the room offered along an axis. The enclosing axis is handed down
 * through axisOf while flexible and anyFlexible call each other, and alignedAcross and
 * framePlacement build on their answer.
 */
#include "zuvo/platform/layout_rules.hpp"

namespace zuvo::ui {

Axis crossAxis(Axis axis) {
    return axis == Axis::vertical ? Axis::horizontal : Axis::vertical;
}

std::optional<Axis> axisOf(const Node& node, std::optional<Axis> enclosing) {
    switch (node.kind) {
        case Node::Kind::vstack:
            return Axis::vertical;
        case Node::Kind::hstack:
            return Axis::horizontal;
        case Node::Kind::forEach:
            return enclosing.value_or(Axis::vertical);
        default:
            return enclosing;
    }
}

bool anyFlexible(const std::vector<Node>& nodes, Axis axis, std::optional<Axis> enclosing) {
    for (const Node& node : nodes) {
        if (flexible(node, axis, enclosing)) return true;
    }
    return false;
}

bool flexible(const Node& node, Axis axis, std::optional<Axis> enclosing) {
    // A frame settles both axes, so it is tested before the kind: even a circle is not flexible
    // once framed.
    if (node.modifiers.frame) return false;
    switch (node.kind) {
        case Node::Kind::spacer:
            // An empty enclosing equals no axis, so a spacer outside a stack is not flexible.
            return enclosing == axis;
        case Node::Kind::circle:
            return true;
        case Node::Kind::progress:
            return axis == Axis::horizontal;
        case Node::Kind::text:
        case Node::Kind::image:
            return false;
        case Node::Kind::forEach:
            // Its children are alike, and may be thousands: the first speaks for them all.
            return childCount(node) > 0 &&
                   flexible(node.lazyChildren ? childAt(node, 0) : node.children.front(), axis,
                            axisOf(node, enclosing));
        case Node::Kind::vstack:
        case Node::Kind::hstack:
        case Node::Kind::button:
            return anyFlexible(node.children, axis, axisOf(node, enclosing));
    }
    return false;
}

bool alignedAcross(const Node& child, Axis axis) {
    // The child is asked about the cross axis, while the stack's own axis goes in as its enclosing
    // one.
    return !flexible(child, crossAxis(axis), axis) && child.kind != Node::Kind::text;
}

FramePlacement framePlacement(const Node& stack, Axis axis) {
    if (!stack.modifiers.frame) return {};
    return {!anyFlexible(stack.children, Axis::horizontal, axis),
            !anyFlexible(stack.children, Axis::vertical, axis)};
}

int spacingOf(const Node& node, std::optional<Axis> enclosing, int enclosingSpacing) {
    if (node.kind == Node::Kind::forEach) return enclosing ? enclosingSpacing : defaultStackSpacing;
    // The cast drops a fraction: 12.5 becomes 12.
    return static_cast<int>(node.spacing.value_or(defaultStackSpacing));
}

}  // namespace zuvo::ui
