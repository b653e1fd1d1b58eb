#pragma once

// The widgets of one node of a view tree (an Element), and what an update hands down the tree
// (Context) and gathers across it (Findings).

#include <QAbstractButton>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appearance.hpp"
#include "focus_order.hpp"
#include "stack_layout.hpp"
#include "zuvo/platform/layout_rules.hpp"
#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {

class ListRows;
class TextView;

// The kind of widget that shows a node.
enum class ViewType {
    text,
    symbol,
    circle,
    verticalStack,
    horizontalStack,
    list,
    plainButton,
    pushButton,
    prominentButton,
    progress,
};

// What the children of a node inherit from it and from the stack they sit in.
struct Context {
    Environment environment;
    std::optional<Axis> axis;  // of the enclosing stack
    HorizontalAlignment alignment = HorizontalAlignment::leading;
    int spacing = defaultStackSpacing;   // of the enclosing stack
    bool inList = false;                 // a row of a scrolling list, or inside one
    const TextLookup* lookup = nullptr;  // the tree's, for the texts of its keys
};

// What one update gathers across the whole tree. Enabling waits until the end of the update:
// widgets are turned on as they are reached, and off only once everything else is done.
struct Findings {
    QPointer<QAbstractButton> defaultButton;
    QPointer<QAbstractButton> cancelButton;
    std::vector<FocusStop> focusStops;
    std::vector<QPointer<QWidget>> disabling;
    std::vector<QPointer<TextView>> alerts;
    std::vector<QString> announcements;  // to tell screen readers politely, in order
    QFont baseFont;
    double pixelsPerPoint = 1.0;  // pixelsPerPoint(baseFont)
    // How long a new progress view waits before it shows.
    std::chrono::milliseconds progressDelay{0};

    // A length of the tree, in points, as the widgets take it.
    int pixels(double points) const {
        return static_cast<int>(std::lround(points * pixelsPerPoint));
    }
};

// A node's widget with the elements of its children: keyed by kind and place among siblings
// (by id in a ForEach), or a list's rows.
struct Element {
    Element() = default;
    ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    ViewType type = ViewType::text;
    QPointer<QWidget> widget;
    bool framed = false;
    std::vector<std::pair<std::string, std::unique_ptr<Element>>> children;
    std::vector<Placement> placements;
    std::unique_ptr<ListRows> rows;  // a list's
};

}  // namespace zuvo::ui::qt
