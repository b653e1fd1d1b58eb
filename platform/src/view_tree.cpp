#include "zuvo/platform/view_tree.hpp"

#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zuvo::ui {

namespace {

Node makeNode(Node::Kind kind) {
    Node node;
    node.kind = kind;
    return node;
}

void collect(const Node& node, std::vector<const Node*>& ancestors,
             const std::function<bool(const Node&)>& match, std::vector<NodeRef>& found) {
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
    for (auto it = ref.ancestors.rbegin(); it != ref.ancestors.rend(); ++it) {
        if ((*it)->modifiers.*field) return (*it)->modifiers.*field;
    }
    return std::nullopt;
}

const char* colorName(Color color) {
    switch (color) {
        case Color::primary:
            return "primary";
        case Color::secondary:
            return "secondary";
        case Color::accentColor:
            return "accentColor";
        case Color::red:
            return "red";
        case Color::green:
            return "green";
        case Color::gray:
            return "gray";
        case Color::yellow:
            return "yellow";
    }
    return "?";
}

const char* fontName(Font font) {
    switch (font) {
        case Font::body:
            return "body";
        case Font::headline:
            return "headline";
        case Font::caption:
            return "caption";
    }
    return "?";
}

const char* alignmentName(Alignment alignment) {
    switch (alignment) {
        case Alignment::center:
            return "center";
        case Alignment::leading:
            return "leading";
        case Alignment::trailing:
            return "trailing";
        case Alignment::top:
            return "top";
        case Alignment::bottom:
            return "bottom";
    }
    return "?";
}

const char* horizontalName(HorizontalAlignment alignment) {
    switch (alignment) {
        case HorizontalAlignment::leading:
            return "leading";
        case HorizontalAlignment::center:
            return "center";
        case HorizontalAlignment::trailing:
            return "trailing";
    }
    return "?";
}

const char* verticalName(VerticalAlignment alignment) {
    switch (alignment) {
        case VerticalAlignment::top:
            return "top";
        case VerticalAlignment::center:
            return "center";
        case VerticalAlignment::bottom:
            return "bottom";
    }
    return "?";
}

const char* buttonStyleName(ButtonStyle style) {
    switch (style) {
        case ButtonStyle::automatic:
            return "automatic";
        case ButtonStyle::plain:
            return "plain";
        case ButtonStyle::borderedProminent:
            return "borderedProminent";
    }
    return "?";
}

void describeText(std::ostream& out, const TextContent& text) {
    if (text.kind == TextContent::Kind::verbatim) {
        out << " verbatim \"" << text.value << '"';
        return;
    }
    out << " key \"" << text.value << '"';
    for (std::int64_t argument : text.arguments) out << ' ' << argument;
    out << " -> \"" << resolvedText(text) << '"';
}

void describeModifiers(std::ostream& out, const Modifiers& m) {
    if (m.padding) {
        out << " padding(" << m.padding->top << ',' << m.padding->leading << ','
            << m.padding->bottom << ',' << m.padding->trailing << ')';
    }
    if (m.frame) {
        out << " frame(" << m.frame->width << 'x' << m.frame->height << ' '
            << alignmentName(m.frame->alignment) << ')';
    }
    if (m.font) out << " font(" << fontName(*m.font) << ')';
    if (m.foreground && m.foreground->color) {
        out << " foregroundColor(" << colorName(*m.foreground->color) << ')';
    }
    if (m.foreground && m.foreground->style) {
        out << " foregroundStyle("
            << (*m.foreground->style == HierarchicalStyle::primary ? "primary" : "secondary")
            << ')';
    }
    if (m.opacity) out << " opacity(" << *m.opacity << ')';
    if (m.disabled) out << " disabled";
    if (m.buttonStyle) out << " buttonStyle(" << buttonStyleName(*m.buttonStyle) << ')';
    if (m.keyboardShortcut) {
        out << " keyboardShortcut("
            << (*m.keyboardShortcut == KeyboardShortcut::defaultAction ? "defaultAction"
                                                                       : "cancelAction")
            << ')';
    }
    if (m.accessibilityTraits) {
        const bool both = m.accessibilityTraits->isSelected && m.accessibilityTraits->isToggle;
        out << " accessibilityTraits(" << (m.accessibilityTraits->isSelected ? "isSelected" : "")
            << (both ? "," : "") << (m.accessibilityTraits->isToggle ? "isToggle" : "") << ')';
    }
    if (m.accessibilityAlert) out << " accessibilityAlert";
    if (m.contentShape) out << " contentShape(rectangle)";
    if (m.scrollPosition) out << " scrollPosition(\"" << *m.scrollPosition << "\")";
}

void describe(std::ostream& out, const Node& node, int depth) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << kindName(node.kind);
    if (!node.id.empty()) out << " #" << node.id;
    switch (node.kind) {
        case Node::Kind::text:
        case Node::Kind::progress:
            describeText(out, node.text);
            break;
        case Node::Kind::image:
            out << " \"" << node.systemName << '"';
            break;
        case Node::Kind::circle:
            if (node.fill) out << " fill(" << colorName(*node.fill) << ')';
            break;
        case Node::Kind::vstack:
            out << ' ' << horizontalName(node.horizontalAlignment);
            if (node.spacing) out << " spacing " << *node.spacing;
            break;
        case Node::Kind::hstack:
            out << ' ' << verticalName(node.verticalAlignment);
            if (node.spacing) out << " spacing " << *node.spacing;
            break;
        case Node::Kind::button:
            if (!node.action) out << " (no action)";
            break;
        case Node::Kind::spacer:
        case Node::Kind::forEach:
            break;
    }
    describeModifiers(out, node.modifiers);
    out << '\n';
    for (const Node& child : node.children) describe(out, child, depth + 1);
}

}  // namespace

const char* kindName(Node::Kind kind) {
    switch (kind) {
        case Node::Kind::text:
            return "Text";
        case Node::Kind::image:
            return "Image";
        case Node::Kind::circle:
            return "Circle";
        case Node::Kind::spacer:
            return "Spacer";
        case Node::Kind::vstack:
            return "VStack";
        case Node::Kind::hstack:
            return "HStack";
        case Node::Kind::button:
            return "Button";
        case Node::Kind::progress:
            return "ProgressView";
        case Node::Kind::forEach:
            return "ForEach";
    }
    return "?";
}

Node Text(TextContent content) {
    Node node = makeNode(Node::Kind::text);
    node.text = std::move(content);
    return node;
}

Node Image(std::string systemName) {
    Node node = makeNode(Node::Kind::image);
    node.systemName = std::move(systemName);
    return node;
}

Node Circle(Color fill) {
    Node node = makeNode(Node::Kind::circle);
    node.fill = fill;
    return node;
}

Node Spacer() {
    return makeNode(Node::Kind::spacer);
}

Node VStack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children) {
    Node node = makeNode(Node::Kind::vstack);
    node.horizontalAlignment = alignment;
    node.spacing = spacing;
    node.children = std::move(children);
    return node;
}

Node HStack(VerticalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children) {
    Node node = makeNode(Node::Kind::hstack);
    node.verticalAlignment = alignment;
    node.spacing = spacing;
    node.children = std::move(children);
    return node;
}

Node Button(std::function<void()> action, Node label) {
    Node node = makeNode(Node::Kind::button);
    node.action = std::move(action);
    node.children.push_back(std::move(label));
    return node;
}

Node ProgressView(TextContent label) {
    Node node = makeNode(Node::Kind::progress);
    node.text = std::move(label);
    return node;
}

Node ForEach(std::vector<std::string> ids, std::vector<Node> children) {
    if (ids.size() != children.size()) {
        throw std::invalid_argument("ForEach needs one identifier per child");
    }
    Node node = makeNode(Node::Kind::forEach);
    for (std::size_t i = 0; i < children.size(); ++i) children[i].id = std::move(ids[i]);
    node.children = std::move(children);
    return node;
}

std::string resolvedText(const TextContent& text, const TextLookup& lookup) {
    if (text.kind == TextContent::Kind::verbatim) return text.value;
    // The key is the English text, and the format when no lookup translates it.
    std::optional<std::string> translated;
    if (lookup) {
        std::optional<std::int64_t> count;
        if (!text.arguments.empty()) count = text.arguments.front();
        translated = lookup(text.value, count);
    }
    constexpr std::string_view placeholder = "%lld";
    const std::string_view format = translated ? *translated : text.value;
    std::string result;
    std::size_t next = 0;
    std::size_t pos = 0;
    while (pos < format.size()) {
        const std::size_t found = format.find(placeholder, pos);
        if (found == std::string_view::npos || next == text.arguments.size()) break;
        result.append(format, pos, found - pos);
        result += std::to_string(text.arguments[next++]);
        pos = found + placeholder.size();
    }
    result.append(format, pos);
    return result;
}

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
            if (!findText(child, label).empty()) return std::move(ref);
        }
    }
    return {};
}

bool isEnabled(const NodeRef& ref) {
    if (!ref || ref.node->modifiers.disabled) return false;
    for (const Node* ancestor : ref.ancestors) {
        if (ancestor->modifiers.disabled) return false;
    }
    return true;
}

std::optional<Font> effectiveFont(const NodeRef& ref) {
    return inherited(ref, &Modifiers::font);
}

std::optional<Foreground> effectiveForeground(const NodeRef& ref) {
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
        return node.kind == Node::Kind::button && node.modifiers.keyboardShortcut == shortcut;
    });
    for (const NodeRef& ref : candidates) {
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

std::string dump(const Node& root) {
    std::ostringstream out;
    describe(out, root, 0);
    return out.str();
}

}  // namespace zuvo::ui
