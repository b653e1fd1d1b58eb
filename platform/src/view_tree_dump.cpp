/*
 * Writes a node tree as indented text, one line per node, for reading in test failures and
 * searching for fragments. The dump function hands a string stream to describe, which writes a
 * node's kind, identifier, own values and modifiers, then calls itself one level deeper for the
 * stored children. Lazy children are counted rather than made, so dumping does not run the
 * functions of a ForEach. The output format is relied on by tests that search it for exact
 * fragments.
 */
#include "zuvo/platform/view_tree.hpp"

#include <ostream>
#include <sstream>
#include <vector>

namespace zuvo::ui {

namespace {

// The switch has no default, here and in the other name functions, so a compiler that checks enum
// switches can point out an enumerator without a name. The names end up in the dump, where tests
// look for them.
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
    // Reached only by a value that is none of the listed enumerators.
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

// Verbatim text has nothing to fill in, so its value is written once. A key is followed by its
// numbers, its quoted texts and the filled-in result: the key "%lld files" with 2 gives key "%lld
// files" 2 -> "2 files".
void describeText(std::ostream& out, const TextContent& text) {
    if (text.kind == TextContent::Kind::verbatim) {
        out << " verbatim \"" << text.value << '"';
        return;
    }
    out << " key \"" << text.value << '"';
    for (std::int64_t argument : text.arguments) out << ' ' << argument;
    for (const std::string& argument : text.texts) out << " \"" << argument << '"';
    // No lookup is passed, so the result does not depend on a translation.
    out << " -> \"" << resolvedText(text) << '"';
}

// Writes only the modifiers that are set, in the fixed order below and not in the order they were
// applied, so two nodes with equal modifiers give the same text. Each entry starts with a space,
// which lets it follow whatever the line already holds.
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
    // Colour and style are separate optional parts of one foreground, so each is tested by itself.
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
        // The names are gathered first so that commas fall only between them. Traits that are
        // present but all off still show, as empty parentheses.
        std::vector<const char*> traits;
        if (m.accessibilityTraits->isSelected) traits.push_back("isSelected");
        if (m.accessibilityTraits->isToggle) traits.push_back("isToggle");
        if (m.accessibilityTraits->isHeader) traits.push_back("isHeader");
        out << " accessibilityTraits(";
        // Index 0 gets no comma; the later names are preceded by one.
        for (std::size_t i = 0; i < traits.size(); ++i) out << (i ? "," : "") << traits[i];
        out << ')';
    }
    if (m.accessibilityAlert) out << " accessibilityAlert";
    if (m.contentShape) out << " contentShape(rectangle)";
    if (m.scrollPosition) out << " scrollPosition(\"" << *m.scrollPosition << "\")";
    if (m.focusableWhenDisabled) out << " focusableWhenDisabled";
    if (m.accessibilityHint)
        out << " accessibilityHint(\"" << resolvedText(*m.accessibilityHint) << "\")";
}

// Writes the node's line and then its subtree in pre-order, so a parent stands directly above its
// first child.
void describe(std::ostream& out, const Node& node, int depth) {
    // Two spaces for each level: a child of the root, at depth 1, starts in the third column.
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << kindName(node.kind);
    if (!node.id.empty()) out << " #" << node.id;
    switch (node.kind) {
        case Node::Kind::text:
            describeText(out, node.text);
            break;
        case Node::Kind::progress:
            describeText(out, node.text);
            // Left out for an indicator built without a value, which tells it apart from one that
            // stands at 0.
            if (node.fractionCompleted) out << " value " << *node.fractionCompleted;
            if (node.currentValueLabel) {
                out << " currentValueLabel";
                describeText(out, *node.currentValueLabel);
            }
            break;
        case Node::Kind::image:
            out << " \"" << node.systemName << '"';
            break;
        case Node::Kind::circle:
            if (node.fill) out << " fill(" << colorName(*node.fill) << ')';
            break;
        case Node::Kind::vstack:
            out << ' ' << horizontalName(node.horizontalAlignment);
            // Written only when given, so a stack that falls back on the default spacing can be
            // told from one that asks for it. The stream prints 12.0 as 12.
            if (node.spacing) out << " spacing " << *node.spacing;
            break;
        case Node::Kind::hstack:
            out << ' ' << verticalName(node.verticalAlignment);
            if (node.spacing) out << " spacing " << *node.spacing;
            break;
        case Node::Kind::button:
            if (!node.action) out << " (no action)";
            break;
        case Node::Kind::forEach:
            // A lazy list keeps its children vector empty, so this count is the only trace of its
            // rows, and the loop at the end writes nothing for it.
            if (node.lazyChildren) out << ' ' << node.lazyChildren->count << " made when needed";
            break;
        case Node::Kind::spacer:
            break;
    }
    describeModifiers(out, node.modifiers);
    // Ends the line before the recursion, since the children write lines of their own.
    out << '\n';
    for (const Node& child : node.children) describe(out, child, depth + 1);
}

}  // namespace

// Sits outside the unnamed namespace because the header declares it, which is also what lets
// describe call it above its definition.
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

// The root starts without indentation, and the last line ends in a newline like the others.
std::string dump(const Node& root) {
    std::ostringstream out;
    describe(out, root, 0);
    return out.str();
}

}  // namespace zuvo::ui
