/*
 * Walks a new node tree alongside the elements kept from the last one and changes the widgets to
 * match. reconcile settles the element for one node, applies its modifiers and updates it by type;
 * for a stack it calls reconcileChildren, which calls reconcile again for each child that is not a
 * spacer. The context goes down as a copy, so what a node sets reaches its descendants and not its
 * siblings, while the one Findings object is shared by the whole walk and collects results such as
 * focus stops.
 */
#include "reconciliation.hpp"

#include <QBoxLayout>
#include <QWidget>
#include <map>
#include <string>
#include <utility>

#include "alignment_flags.hpp"
#include "element_kinds.hpp"
#include "element_updates.hpp"
#include "list_rows.hpp"
#include "progress_row.hpp"
#include "scrolling_list.hpp"

namespace zuvo::ui::qt {

Element::~Element() = default;

void retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

// The pointers are guarded: a widget deleted since it was found reads as null and is passed over.
void applyEnabling(const std::vector<QPointer<QWidget>>& disabling) {
    for (const QPointer<QWidget>& widget : disabling) {
        if (widget) widget->setEnabled(false);
    }
}

namespace {

// Brings the children of a stack into `layout`, whose widget is `container`.
void reconcileChildren(Element& element, const Node& node, const Context& inner, Axis axis,
                       QWidget* container, QBoxLayout& layout, int spacing, Findings& findings) {
    // Children move out of this map as nodes claim them, so what is left after the loop belongs to
    // no node and is retired.
    std::map<std::string, std::unique_ptr<Element>> previous;
    for (auto& [key, child] : element.children) previous.emplace(key, std::move(child));
    element.children.clear();

    std::map<std::string, int> seen;
    std::vector<Placement> placements;
    for (const Node& child : node.children) {
        if (child.kind == Node::Kind::spacer) {
            // A spacer is only room in the layout: it has no widget, no element and no key, so
            // adding one does not shift the keys of its neighbours.
            placements.push_back(Placement{nullptr, {}, 0, findings.pixels(spacing)});
            continue;
        }
        std::string key =
            node.kind == Node::Kind::forEach ? "id:" + child.id : kindName(child.kind);
        // The counter keeps keys unique among siblings: the first two children of one kind end in
        // #0 and #1. Such children are matched by position within their kind, whereas the rows of
        // a forEach keep their element when they change places, because their key starts with
        // their id.
        key += "#" + std::to_string(seen[key]++);

        std::unique_ptr<Element> reused;
        if (const auto it = previous.find(key); it != previous.end()) {
            reused = std::move(it->second);
            previous.erase(it);
        }
        // A matching key does not promise the same widget: if the view type differs, reconcile
        // retires the old one and returns a new element.
        auto built = reconcile(std::move(reused), child, inner, container, findings);

        Placement placement{built->widget, {}, 0, 0};
        // A list takes the room its rows need before a spacer takes any.
        if (flexible(child, axis, axis) || built->type == ViewType::list) placement.stretch = 1;
        placement.yields = axis == Axis::vertical && built->type == ViewType::text;
        if (alignedAcross(child, axis)) {
            placement.alignment = axis == Axis::vertical ? horizontalFlag(inner.alignment)
                                                         : verticalFlag(node.verticalAlignment);
        }
        placements.push_back(placement);
        element.children.emplace_back(std::move(key), std::move(built));
    }
    for (auto& [key, child] : previous) retire(child->widget);

    layout.setSpacing(findings.pixels(spacing));
    arrange(layout, element.placements, std::move(placements), axis);
}

}  // namespace

std::unique_ptr<Element> reconcile(std::unique_ptr<Element> element, const Node& node,
                                   const Context& context, QWidget* parent, Findings& findings) {
    // The type depends on the surrounding axis as well as on the node, so an element may have to
    // be replaced although its node looks the same.
    const ViewType type = viewTypeOf(node, context.axis);
    if (!element || element->type != type || !element->widget) {
        if (element) retire(element->widget);
        element = std::make_unique<Element>();
        element->type = type;
        element->widget = makeWidget(type, parent, *element);
        if (type == ViewType::progress) {
            // The delay has to be set before the show() below: a new row counts as due, and would
            // appear at once.
            static_cast<ProgressRow*>(element->widget.data())->appearAfter(findings.progressDelay);
        }
        // A new alert appears when it is announced, once the focus has settled: showing is what
        // screen readers announce it at.
        if (!(type == ViewType::text && node.modifiers.accessibilityAlert)) element->widget->show();
    } else if (element->widget->parentWidget() != parent) {
        // Qt hides a widget when its parent changes, so it has to be shown again.
        element->widget->setParent(parent);
        element->widget->show();
    }

    Context inner = context;
    if (node.modifiers.font) inner.environment.font = node.modifiers.font;
    if (node.modifiers.foreground) inner.environment.foreground = *node.modifiers.foreground;
    // Opacities multiply on the way down: 0.5 inside 0.5 draws at 0.25.
    if (node.modifiers.opacity) inner.environment.opacity *= *node.modifiers.opacity;

    applyLayoutModifiers(*element, node, findings);

    switch (type) {
        case ViewType::text:
            updateText(*element, node, inner, findings);
            break;
        case ViewType::symbol:
            updateSymbol(*element, node, inner, findings);
            break;
        case ViewType::circle:
            updateCircle(*element, node, inner);
            break;
        case ViewType::progress:
            updateProgress(*element, node, inner, findings);
            break;
        case ViewType::verticalStack:
        case ViewType::horizontalStack: {
            const Axis axis = type == ViewType::verticalStack ? Axis::vertical : Axis::horizontal;
            inner.axis = axis;
            if (node.kind == Node::Kind::vstack) inner.alignment = node.horizontalAlignment;
            // Worked out from the axis and spacing around the stack, not from its own; `inner`
            // then carries the result to the children.
            const int spacing = spacingOf(node, context.axis, context.spacing);
            inner.spacing = spacing;
            auto* layout = static_cast<QBoxLayout*>(element->widget->layout());
            reconcileChildren(*element, node, inner, axis, element->widget, *layout, spacing,
                              findings);
            // Content that does not fill its frame sits where the frame's alignment puts it.
            Qt::Alignment placement;
            const FramePlacement placed = framePlacement(node, axis);
            // Without a placement the alignment stays empty, and the layout fills the whole
            // widget. A placement along one axis sets the flags of that axis only.
            if (placed.horizontal || placed.vertical) {
                const Qt::Alignment flags = frameFlags(node.modifiers.frame->alignment);
                if (placed.horizontal) placement |= flags & Qt::AlignHorizontal_Mask;
                if (placed.vertical) placement |= flags & Qt::AlignVertical_Mask;
            }
            if (layout->alignment() != placement) layout->setAlignment(placement);
            break;
        }
        case ViewType::list:
            inner.axis = Axis::vertical;
            // The list is one focus stop with no widget named, since its rows are built and
            // released as it scrolls.
            findings.focusStops.push_back(
                FocusStop{nullptr, static_cast<ScrollingList*>(element->widget.data())});
            element->rows->update(node, inner, findings);
            break;
        case ViewType::plainButton:
        case ViewType::pushButton:
        case ViewType::prominentButton:
            updateButton(*element, node, inner, findings);
            break;
    }
    return element;
}

}  // namespace zuvo::ui::qt
