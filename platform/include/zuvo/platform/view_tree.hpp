#pragma once

// A small declarative view tree: plain values that describe what a sheet shows. Views build a
// tree from their state on every redraw; tests read it and a renderer draws it. There is no
// layout engine here. A tree is a plain value, built where its view's state lives (the main
// thread, for a sheet); a button's action runs on the thread that activates it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::ui {

// A text to show: a localisation key of the default table with its 64-bit integer arguments
// (one per "%lld" in the key) and its text arguments (one per "%@", shown verbatim), or verbatim
// text that is never interpreted.
struct TextContent {
    enum class Kind { localized, verbatim };
    Kind kind = Kind::verbatim;
    std::string value;
    std::vector<std::int64_t> arguments;
    std::vector<std::string> texts;

    friend bool operator==(const TextContent&, const TextContent&) = default;
};

// A key of the default table, e.g. localizedKey("%lld files", n).
template <typename... Args>
TextContent localizedKey(std::string key, Args... arguments) {
    return {TextContent::Kind::localized,
            std::move(key),
            {static_cast<std::int64_t>(arguments)...},
            {}};
}
// A key of the default table with texts in place of its "%@", e.g.
// localizedFormat("Preparing for %@…", {name}).
inline TextContent localizedFormat(std::string key, std::vector<std::string> texts) {
    return {TextContent::Kind::localized, std::move(key), {}, std::move(texts)};
}
inline TextContent verbatim(std::string text) {
    return {TextContent::Kind::verbatim, std::move(text), {}, {}};
}

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
enum class Alignment { center, leading, trailing, top, bottom };
enum class Font { body, headline, caption };
enum class Color { primary, secondary, accentColor, red, green, gray, yellow };
enum class HierarchicalStyle { primary, secondary };
enum class ButtonStyle { automatic, plain, borderedProminent };
// defaultAction: the Return key; cancelAction: the Escape key, and closing the window.
enum class KeyboardShortcut { defaultAction, cancelAction };
enum class ContentShape { rectangle };

// isToggle: the element turns something on and off, as a check box does; isSelected: it is on;
// isHeader: a text that heads the content after it.
struct AccessibilityTraits {
    bool isSelected = false;
    bool isToggle = false;
    bool isHeader = false;
    friend bool operator==(const AccessibilityTraits&, const AccessibilityTraits&) = default;
};

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    static EdgeInsets all(double v) { return {v, v, v, v}; }
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct FrameSize {
    double width = 0, height = 0;
    Alignment alignment = Alignment::center;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// A foreground: a plain colour or a hierarchical style.
struct Foreground {
    std::optional<Color> color;
    std::optional<HierarchicalStyle> style;
    friend bool operator==(const Foreground&, const Foreground&) = default;
};

// Modifiers of one node. Layout ones wrap the node from the inside out: the node's content,
// then `padding`, then `frame` (outermost). `font`, `foreground` and `enabled` are environment
// values that the node's descendants inherit; `enabled` can only turn enabling off.
struct Modifiers {
    std::optional<EdgeInsets> padding;
    std::optional<FrameSize> frame;
    std::optional<Font> font;
    std::optional<Foreground> foreground;
    std::optional<double> opacity;
    bool disabled = false;
    std::optional<ButtonStyle> buttonStyle;
    std::optional<KeyboardShortcut> keyboardShortcut;
    std::optional<AccessibilityTraits> accessibilityTraits;  // present: traits were added
    // Assistive technologies announce the node's text when it appears and when it changes.
    bool accessibilityAlert = false;
    std::optional<ContentShape> contentShape;
    // A ForEach that scrolls first shows its child with this id; later trees do not move it.
    std::optional<std::string> scrollPosition;
    // Disabled, yet it takes keyboard focus and stays among what screen readers reach, which
    // announce it as unavailable (a row of a list that cannot be chosen now).
    bool focusableWhenDisabled = false;
    // What assistive technologies say about the element besides its name (its description).
    std::optional<TextContent> accessibilityHint;
};

struct Node;

// The children of a ForEach made only when they are asked for, as a list that scrolls asks for
// the rows in view: `count` of them, child i known by id(i) and made by content(i). `findText` is
// what typing a name's first letters matches child i by; empty, or a text of spaces alone: the
// texts of the child.
struct LazyChildren {
    std::size_t count = 0;
    std::function<std::string(std::size_t)> id;
    std::function<Node(std::size_t)> content;
    std::function<std::string(std::size_t)> findText;
};

struct Node {
    enum class Kind { text, image, circle, spacer, vstack, hstack, button, progress, forEach };

    Kind kind = Kind::spacer;
    TextContent text;                         // text: what it shows; progress: its label
    std::optional<double> fractionCompleted;  // progress: 0 to 1; none while indeterminate
    std::optional<TextContent> currentValueLabel;  // progress: how far it has come, in words
    std::string systemName;                   // image: the system symbol's name
    std::optional<Color> fill;                // circle: its fill colour
    HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;  // vstack
    VerticalAlignment verticalAlignment = VerticalAlignment::center;        // hstack
    std::optional<double> spacing;  // stacks: nullopt is the platform's default
    std::function<void()> action;   // button
    std::string id;                 // identity of a forEach child
    std::vector<Node> children;     // stacks, forEach; a button's one child is its label
    std::shared_ptr<const LazyChildren> lazyChildren;  // forEach: children made on demand
    Modifiers modifiers;

    // Chainable modifiers, in the manner of the declarative toolkits.
    Node&& padding(EdgeInsets v) && {
        modifiers.padding = v;
        return std::move(*this);
    }
    Node&& frame(double w, double h, Alignment a = Alignment::center) && {
        modifiers.frame = FrameSize{w, h, a};
        return std::move(*this);
    }
    Node&& font(Font v) && {
        modifiers.font = v;
        return std::move(*this);
    }
    Node&& foregroundColor(Color v) && {
        modifiers.foreground = Foreground{v, std::nullopt};
        return std::move(*this);
    }
    Node&& foregroundStyle(HierarchicalStyle v) && {
        modifiers.foreground = Foreground{std::nullopt, v};
        return std::move(*this);
    }
    Node&& opacity(double v) && {
        modifiers.opacity = v;
        return std::move(*this);
    }
    // Sets the environment's isEnabled to false when `off`; otherwise leaves it as inherited.
    Node&& disabled(bool off) && {
        modifiers.disabled = modifiers.disabled || off;
        return std::move(*this);
    }
    Node&& buttonStyle(ButtonStyle v) && {
        modifiers.buttonStyle = v;
        return std::move(*this);
    }
    Node&& keyboardShortcut(KeyboardShortcut v) && {
        modifiers.keyboardShortcut = v;
        return std::move(*this);
    }
    Node&& accessibilityAddTraits(AccessibilityTraits v) && {
        modifiers.accessibilityTraits = v;
        return std::move(*this);
    }
    Node&& accessibilityAlert() && {
        modifiers.accessibilityAlert = true;
        return std::move(*this);
    }
    Node&& contentShape(ContentShape v) && {
        modifiers.contentShape = v;
        return std::move(*this);
    }
    Node&& scrollPosition(std::string id) && {
        modifiers.scrollPosition = std::move(id);
        return std::move(*this);
    }
    Node&& focusableWhenDisabled() && {
        modifiers.focusableWhenDisabled = true;
        return std::move(*this);
    }
    Node&& accessibilityHint(TextContent hint) && {
        modifiers.accessibilityHint = std::move(hint);
        return std::move(*this);
    }
};

Node Text(TextContent content);
Node Image(std::string systemName);
Node Circle(Color fill);
Node Spacer();
Node VStack(HorizontalAlignment alignment, std::optional<double> spacing,
            std::vector<Node> children);
Node HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Node> children);
Node Button(std::function<void()> action, Node label);
// An indeterminate progress indicator with a label.
Node ProgressView(TextContent label);
// A progress indicator at `value` of `total` (taken as 0 to 1 of the work), with a label, and a
// second one that says how far it has come ("2.1 of 4.0 GB").
Node ProgressView(TextContent label, double value, double total = 1.0,
                  std::optional<TextContent> currentValueLabel = std::nullopt);
// Children keyed by identity; each child's `id` is set from `ids`, which has one entry per child.
Node ForEach(std::vector<std::string> ids, std::vector<Node> children);
// A ForEach whose `count` children are made one by one when they are needed (see LazyChildren):
// a list of thousands costs what the rows in view cost. `content` builds child i as the state
// of the tree's builder had it when the tree was built; it is called on the tree's thread.
Node ForEach(std::size_t count, std::function<std::string(std::size_t)> id,
             std::function<Node(std::size_t)> content,
             std::function<std::string(std::size_t)> findText = {});

// How many children a node has, made or to be made; and child i, made now when it is lazy.
std::size_t childCount(const Node& node);
Node childAt(const Node& node, std::size_t index);
// The tree with every lazy ForEach's children made: for reading a whole tree, as tests do.
Node expanded(const Node& tree);

// --- Reading a tree ---------------------------------------------------------------------------

// Finds a key of the default table in the user's language. `count` is the key's first argument
// (none for a key without arguments), which picks the form of languages whose words change with
// the number. Returns the translation, where "%lld" still stands for the key's arguments in
// order, or nothing when the key's own text is to be shown.
using TextLookup = std::function<std::optional<std::string>(const std::string& key,
                                                            std::optional<std::int64_t> count)>;

// The text of a key of the default table as `lookup` finds it (the key itself, which is English,
// when there is no lookup or it does not know the key) with the key's arguments in place of
// "%lld" and its texts in place of "%@", each in order, or a verbatim text unchanged.
std::string resolvedText(const TextContent& text, const TextLookup& lookup = {});

// Nodes in depth-first, pre-order, each with its chain of ancestors (outermost first).
struct NodeRef {
    const Node* node = nullptr;
    std::vector<const Node*> ancestors;
    explicit operator bool() const { return node != nullptr; }
};
std::vector<NodeRef> findAll(const Node& root, const std::function<bool(const Node&)>& match);
std::vector<NodeRef> findByKind(const Node& root, Node::Kind kind);
// Text nodes whose English text (resolved without a lookup) equals `text`.
std::vector<NodeRef> findText(const Node& root, const std::string& text);
// The button whose label holds a text node whose English text is `label`; empty when none.
NodeRef findButton(const Node& root, const std::string& label);

// Whether the node and every one of its ancestors leave isEnabled on.
bool isEnabled(const NodeRef& ref);
// The environment value in force at the node: its own, else its nearest ancestor's.
std::optional<Font> effectiveFont(const NodeRef& ref);
std::optional<Foreground> effectiveForeground(const NodeRef& ref);

// Runs a button's action when it is enabled; returns whether it ran.
bool activate(const NodeRef& button);
// The Return key: activates the enabled button carrying the default-action shortcut; returns
// whether one ran.
bool pressDefaultAction(const Node& root);
// The Escape key: activates the enabled button carrying the cancel-action shortcut; returns
// whether one ran.
bool pressCancelAction(const Node& root);

// The builder's name of a node kind: "Text", "VStack", ...
const char* kindName(Node::Kind kind);

// A readable, indented description of the tree, for failure messages.
std::string dump(const Node& root);

}  // namespace zuvo::ui
