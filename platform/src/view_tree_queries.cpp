/*
 * Searches a stored node tree and acts on what it finds, much as a user pressing buttons would.
 * The searches return references that pair a node with its path from the root, and that path is
 * what the font, foreground and enabled queries read. These references point into the tree, so the
 * tree must outlive them and stay unmoved. Children of a lazy ForEach are not visited unless the
 * tree was expanded first.
 */
#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui {

namespace {

void collect(const Node& node, std::vector<const Node*>& ancestors,
             const std::function<bool(const Node&)>& match, std::vector<NodeRef>& found) {
    // Matched before the node joins the path, so it is not listed as its own ancestor; the path
    // runs from the root to the parent.
    if (match(node)) found.push_back(NodeRef{&node, ancestors});
    ancestors.push_back(&node);
    for (const Node& child : node.children) collect(child, ancestors, match, found);
    ancestors.pop_back();
}

// The node's own value, else its nearest ancestor's.
template <typename T>
std::optional<T> inherited(const NodeRef& ref, std::optional<T> Modifiers::*field) {
    if (!ref) return std::nullopt;
    if (ref.node->modifiers.*field) return ref.node->modifiers.*field;
    // The path starts at the root, so it is walked backwards to meet the nearest ancestor first.
    for (auto it = ref.ancestors.rbegin(); it != ref.ancestors.rend(); ++it) {
        if ((*it)->modifiers.*field) return (*it)->modifiers.*field;
    }
    return std::nullopt;
}

}  // namespace

std::vector<NodeRef> findAll(const Node& root, const std::function<bool(const Node&)>& match) {
    std::vector<NodeRef> found;
    std::vector<const Node*> ancestors;
    collect(root, ancestors, match, found);
    return found;
}

std::vector<NodeRef> findByKind(const Node& root, Node::Kind kind) {
    return findAll(root, [kind](const Node& node) { return node.kind == kind; });
}

std::vector<NodeRef> findText(const Node& root, const std::string& text) {
    return findAll(root, [&text](const Node& node) {
        return node.kind == Node::Kind::text && resolvedText(node.text) == text;
    });
}

NodeRef findButton(const Node& root, const std::string& label) {
    for (NodeRef& ref : findByKind(root, Node::Kind::button)) {
        for (const Node& child : ref.node->children) {
            // The label may be a whole subtree, so the text is searched at any depth below the
            // button, and it must match in full.
            if (!findText(child, label).empty()) return std::move(ref);
        }
    }
    return {};
}

bool isEnabled(const NodeRef& ref) {
    if (!ref || ref.node->modifiers.disabled) return false;
    // Disabling adds up along the path: an enabled node cannot undo a disabled ancestor.
    for (const Node* ancestor : ref.ancestors) {
        if (ancestor->modifiers.disabled) return false;
    }
    return true;
}

std::optional<Font> effectiveFont(const NodeRef& ref) {
    return inherited(ref, &Modifiers::font);
}

std::optional<Foreground> effectiveForeground(const NodeRef& ref) {
    // The nearest foreground is taken whole: a style set there hides a colour set further out.
    return inherited(ref, &Modifiers::foreground);
}

bool activate(const NodeRef& button) {
    if (!button || button.node->kind != Node::Kind::button || !button.node->action) return false;
    if (!isEnabled(button)) return false;
    // The action may replace the tree it was found in; run a copy.
    const std::function<void()> action = button.node->action;
    action();
    return true;
}

namespace {

bool pressShortcut(const Node& root, KeyboardShortcut shortcut) {
    const auto candidates = findAll(root, [shortcut](const Node& node) {
        // An unset shortcut equals no value, so buttons without one are passed over.
        return node.kind == Node::Kind::button && node.modifiers.keyboardShortcut == shortcut;
    });
    for (const NodeRef& ref : candidates) {
        // The first enabled candidate in pre-order decides the result, and later ones are not
        // tried.
        if (isEnabled(ref)) return activate(ref);
    }
    return false;
}

}  // namespace

bool pressDefaultAction(const Node& root) {
    return pressShortcut(root, KeyboardShortcut::defaultAction);
}

bool pressCancelAction(const Node& root) {
    return pressShortcut(root, KeyboardShortcut::cancelAction);
}

}  // namespace zuvo::ui
