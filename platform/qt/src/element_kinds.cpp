/*
 * Picks the kind of widget for a node, then builds the widget of that kind. The updates in
 * element_updates.cpp cast an element's widget by its kind without a check, so the class built for
 * a kind must stay the one they cast to. A new widget belongs to its Qt parent, while a list's
 * rows belong to the element.
 */
#include "element_kinds.hpp"

#include <QBoxLayout>
#include <QWidget>

#include "buttons.hpp"
#include "list_rows.hpp"
#include "painted_views.hpp"
#include "progress_row.hpp"
#include "scrolling_list.hpp"
#include "text_view.hpp"

namespace zuvo::ui::qt {

// The result points into `button`, so it lasts no longer than that node's children.
const Node* textLabel(const Node& button) {
    if (button.children.size() != 1) return nullptr;
    const Node& label = button.children.front();
    return label.kind == Node::Kind::text ? &label : nullptr;
}

ViewType viewTypeOf(const Node& node, std::optional<Axis> enclosing) {
    switch (node.kind) {
        case Node::Kind::text:
            return ViewType::text;
        case Node::Kind::image:
            return ViewType::symbol;
        case Node::Kind::circle:
            return ViewType::circle;
        case Node::Kind::vstack:
            return ViewType::verticalStack;
        case Node::Kind::hstack:
            return ViewType::horizontalStack;
        case Node::Kind::forEach:
            // Without an enclosing stack the axis is empty, which also gives a list.
            return enclosing == Axis::horizontal ? ViewType::horizontalStack : ViewType::list;
        case Node::Kind::progress:
            return ViewType::progress;
        case Node::Kind::button: {
            const ButtonStyle style = node.modifiers.buttonStyle.value_or(ButtonStyle::automatic);
            // A prominent button whose label is a symbol beside a text still becomes a plain
            // button, since a push button takes just a string. updateButton relies on this when it
            // reads a push button's text label without a null check.
            if (style == ButtonStyle::plain || !textLabel(node)) return ViewType::plainButton;
            return style == ButtonStyle::borderedProminent ? ViewType::prominentButton
                                                           : ViewType::pushButton;
        }
        case Node::Kind::spacer:
            break;
    }
    return ViewType::text;
}

QWidget* makeWidget(ViewType type, QWidget* parent, Element& element) {
    switch (type) {
        case ViewType::text:
            return new TextView(parent);
        case ViewType::symbol:
            return new SymbolView(parent);
        case ViewType::circle:
            return new CircleView(parent);
        case ViewType::verticalStack:
        case ViewType::horizontalStack: {
            auto* widget = new QWidget(parent);
            auto* layout = new QBoxLayout(
                type == ViewType::verticalStack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight,
                widget);
            // Padding is set as the widget's own margins, so the style's default layout margins
            // would add to it.
            layout->setContentsMargins(0, 0, 0, 0);
            return widget;
        }
        case ViewType::list: {
            // The rows come first because the list is constructed with a reference to them; attach
            // then tells them of their list.
            element.rows = std::make_unique<ListRows>();
            auto* list = new ScrollingList(*element.rows, parent);
            element.rows->attach(*list);
            return list;
        }
        case ViewType::plainButton:
            return new PlainButton(parent);
        case ViewType::pushButton:
            return new PushButton(false, parent);
        case ViewType::prominentButton:
            return new PushButton(true, parent);
        case ViewType::progress:
            return new ProgressRow(parent);
    }
    return new QWidget(parent);
}

}  // namespace zuvo::ui::qt
