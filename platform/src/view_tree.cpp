/*
 * Builds the nodes of a view tree as plain values and gives access to the children of a ForEach,
 * whether stored or made on demand. The builders start from a node of the right kind and move
 * their arguments into it. A lazy ForEach stores functions instead of children, so code that walks
 * the children vector sees none until expanded has turned the tree into a stored one.
 */
#include "zuvo/platform/view_tree.hpp"

#include <algorithm>
#include <stdexcept>

namespace zuvo::ui {

namespace {

Node makeNode(Node::Kind kind) {
    Node node;
    node.kind = kind;
    return node;
}

}  // namespace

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

Node ProgressView(TextContent label, double value, double total,
                  std::optional<TextContent> currentValueLabel) {
    Node node = ProgressView(std::move(label));
    node.currentValueLabel = std::move(currentValueLabel);
    // A total that is zero, negative or NaN fails the comparison, so the division is skipped and
    // the fraction is 0.
    const double fraction = total > 0 ? value / total : 0.0;
    // Clamps to 0 to 1: 5 of 4 gives 1.25 and is stored as 1, and -1 of 4 is stored as 0.
    node.fractionCompleted = fraction >= 0 ? std::min(fraction, 1.0) : 0.0;  // and NaN to 0
    return node;
}

Node ForEach(std::vector<std::string> ids, std::vector<Node> children) {
    if (ids.size() != children.size()) {
        throw std::invalid_argument("ForEach needs one identifier per child");
    }
    Node node = makeNode(Node::Kind::forEach);
    // The identifier given here replaces one the child already carries.
    for (std::size_t i = 0; i < children.size(); ++i) children[i].id = std::move(ids[i]);
    node.children = std::move(children);
    return node;
}

Node ForEach(std::size_t count, std::function<std::string(std::size_t)> id,
             std::function<Node(std::size_t)> content,
             std::function<std::string(std::size_t)> findText) {
    if (!id || !content) throw std::invalid_argument("ForEach needs an id and a content");
    Node node = makeNode(Node::Kind::forEach);
    // Copies of the node share this one immutable set of functions, so copying a lazy list makes
    // no children.
    node.lazyChildren = std::make_shared<const LazyChildren>(
        LazyChildren{count, std::move(id), std::move(content), std::move(findText)});
    return node;
}

std::size_t childCount(const Node& node) {
    return node.lazyChildren ? node.lazyChildren->count : node.children.size();
}

Node childAt(const Node& node, std::size_t index) {
    if (!node.lazyChildren) return node.children.at(index);
    const LazyChildren& lazy = *node.lazyChildren;
    if (index >= lazy.count) throw std::out_of_range("ForEach has no such child");
    Node child = lazy.content(index);
    // Set after the content has made the child, so the list's identifier wins over one set there.
    child.id = lazy.id(index);
    return child;
}

Node expanded(const Node& tree) {
    Node copy = tree;
    if (copy.lazyChildren) {
        copy.children.clear();
        for (std::size_t i = 0; i < copy.lazyChildren->count; ++i) {
            // Reads from the source tree, whose lazy part stays in place while the copy is being
            // filled.
            copy.children.push_back(childAt(tree, i));
        }
        // Dropped only after the loop, which still reads the count from it; from here on
        // childCount uses the stored children.
        copy.lazyChildren.reset();
    }
    // The children just made may hold lazy lists themselves, so the recursion runs over them too.
    for (Node& child : copy.children) child = expanded(child);
    return copy;
}

}  // namespace zuvo::ui
