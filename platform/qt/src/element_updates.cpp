/*
 * Carries a node's own settings over to its widget, one function for each kind that has content of
 * its own. Inherited values come in through the context, and what concerns the whole tree goes out
 * through the findings, in the order nodes are visited. Widgets are reused between updates, so a
 * setting the node lacks is put back to its default rather than left as it was. The element's
 * widget must be of the class that belongs to its type, as the casts are unchecked.
 */
#include "element_updates.hpp"

#include <QAbstractButton>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignment_flags.hpp"
#include "appearance.hpp"
#include "buttons.hpp"
#include "element_kinds.hpp"
#include "painted_views.hpp"
#include "progress_announcements.hpp"
#include "progress_row.hpp"
#include "reconciliation.hpp"
#include "scrolling_list.hpp"
#include "text_view.hpp"

namespace zuvo::ui::qt {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString textOf(const TextContent& text, const Context& context) {
    return qs(context.lookup ? resolvedText(text, *context.lookup) : resolvedText(text));
}

// What a subtree says to a screen reader, in order: its texts and the names of its symbols that
// have one.
void collectTexts(const Node& node, const Context& context, std::vector<QString>& texts) {
    // A node comes before its children, so the order is that of the tree read depth first. A
    // symbol without a name adds nothing, which keeps empty entries out of button names and
    // descriptions.
    if (node.kind == Node::Kind::text) texts.push_back(textOf(node.text, context));
    if (node.kind == Node::Kind::image) {
        const QString name = SymbolView::accessibleNameOf(node.systemName);
        if (!name.isEmpty()) texts.push_back(name);
    }
    for (const Node& child : node.children) collectTexts(child, context, texts);
}

}  // namespace

std::vector<QString> accessibleTexts(const Node& node, const Context& context) {
    std::vector<QString> texts;
    collectTexts(node, context, texts);
    return texts;
}

void applyLayoutModifiers(Element& element, const Node& node, Findings& findings) {
    QWidget* widget = element.widget;
    const EdgeInsets padding = node.modifiers.padding.value_or(EdgeInsets{});
    // With 1.25 pixels to a point, a leading padding of 8 becomes a left margin of 10. Without
    // padding the margins go back to 0.
    const QMargins margins(findings.pixels(padding.leading), findings.pixels(padding.top),
                           findings.pixels(padding.trailing), findings.pixels(padding.bottom));
    if (widget->contentsMargins() != margins) widget->setContentsMargins(margins);

    if (const auto& frame = node.modifiers.frame) {
        // A fixed size sets both the minimum and the maximum. `framed` remembers that they came
        // from a frame, so they are lifted once when the frame goes, and limits a widget has from
        // elsewhere are not touched.
        widget->setFixedSize(findings.pixels(frame->width), findings.pixels(frame->height));
        element.framed = true;
    } else if (element.framed) {
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        element.framed = false;
    }
    // A node that keeps the focus while disabled is shown unavailable by its kind instead.
    if (node.modifiers.disabled && !node.modifiers.focusableWhenDisabled) {
        // Put off to the end of the update: turning off the widget with the focus now would make
        // Qt move the focus while the tree is half updated.
        findings.disabling.push_back(widget);
    } else if (widget->testAttribute(Qt::WA_ForceDisabled)) {
        // This attribute marks a widget disabled in its own right. isEnabled would also be false
        // for one whose parent is disabled, where enabling the child is not what is needed.
        widget->setEnabled(true);
    }
}

void updateText(Element& element, const Node& node, const Context& context, Findings& findings) {
    auto* view = static_cast<TextView*>(element.widget.data());
    TextView::Fit fit = TextView::Fit::wrap;
    Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter;
    if (context.axis == Axis::horizontal) {
        // In a horizontal stack verbatim text may be cut short to make room, while text of another
        // kind keeps its size; elsewhere text wraps.
        fit = node.text.kind == TextContent::Kind::verbatim ? TextView::Fit::elide
                                                            : TextView::Fit::fixed;
    } else if (context.axis == Axis::vertical) {
        alignment = horizontalFlag(context.alignment) | Qt::AlignVCenter;
    }
    // A frame's alignment wins over the stack's: a text in a leading vertical stack with a
    // trailing frame is drawn trailing.
    if (node.modifiers.frame) alignment = frameFlags(node.modifiers.frame->alignment);
    view->setContent(textOf(node.text, context), fit, alignment,
                     fontFor(context.environment.font, findings.baseFont),
                     context.environment.foreground, context.environment.opacity);
    view->setAlert(node.modifiers.accessibilityAlert);
    view->setHeading(node.modifiers.accessibilityTraits &&
                     node.modifiers.accessibilityTraits->isHeader);
    if (node.modifiers.accessibilityAlert) {
        findings.alerts.push_back(view);
        // A list is one stop for all its rows, so an alert inside a row adds none of its own.
        if (!context.inList) findings.focusStops.push_back(FocusStop{view, nullptr});
    }
}

void updateSymbol(Element& element, const Node& node, const Context& context,
                  const Findings& findings) {
    static_cast<SymbolView*>(element.widget.data())
        ->setContent(node.systemName, fontFor(context.environment.font, findings.baseFont),
                     context.environment.foreground, context.environment.opacity);
}

void updateCircle(Element& element, const Node& node, const Context& context) {
    // Without a fill the circle takes the primary color, not the inherited foreground; the opacity
    // is inherited all the same.
    static_cast<CircleView*>(element.widget.data())
        ->setContent(node.fill.value_or(Color::primary), context.environment.opacity);
}

void updateProgress(Element& element, const Node& node, const Context& context,
                    Findings& findings) {
    auto* row = static_cast<ProgressRow*>(element.widget.data());
    const QString label = textOf(node.text, context);
    const QFont font = fontFor(context.environment.font, findings.baseFont);
    // A measured row's label gives way to how far it has come, which it shares its line with.
    const bool measured = node.fractionCompleted.has_value();
    row->label().setContent(label, measured ? TextView::Fit::elide : TextView::Fit::fixed,
                            Qt::AlignLeading | Qt::AlignVCenter, font,
                            context.environment.foreground, context.environment.opacity);
    const QString value =
        node.currentValueLabel ? textOf(*node.currentValueLabel, context) : QString();
    row->valueLabel().setContent(value, TextView::Fit::fixed, Qt::AlignTrailing | Qt::AlignVCenter,
                                 font, context.environment.foreground, context.environment.opacity);
    row->setFraction(node.fractionCompleted);
    // The label "Copying" with the value "3 of 10" is told as "Copying 3 of 10"; without a value
    // it is the label alone.
    const QString told = value.isEmpty() ? label : label + ' ' + value;
    row->setLabelText(told);
    // The announcer is a child object of the row, so what it remembers lives as long as the
    // widget: a reused row carries on from its last update, and a new row starts afresh. The
    // result is empty when there is nothing to say this time.
    auto* announcements =
        row->findChild<ProgressAnnouncements*>(QString(), Qt::FindDirectChildrenOnly);
    if (!announcements) announcements = new ProgressAnnouncements(row);
    if (const auto said = announcements->update(told, node.fractionCompleted)) {
        findings.announcements.push_back(*said);
    }
}

void updateButton(Element& element, const Node& node, const Context& context, Findings& findings) {
    const bool isDefault = node.modifiers.keyboardShortcut == KeyboardShortcut::defaultAction;
    const Node* label = textLabel(node);
    if (node.modifiers.keyboardShortcut == KeyboardShortcut::cancelAction) {
        // If several buttons carry the shortcut, the last one visited is kept; the same goes for
        // the default button.
        findings.cancelButton = static_cast<QAbstractButton*>(element.widget.data());
    }
    // Added before the label is reconciled, so the button comes ahead of any stop found inside its
    // label.
    if (!context.inList) findings.focusStops.push_back(FocusStop{element.widget, nullptr});

    if (element.type == ViewType::plainButton) {
        auto* button = static_cast<PlainButton*>(element.widget.data());
        button->action().setAction(node.action);
        // Such a button was left enabled by applyLayoutModifiers to keep the focus, so it has to
        // be told here that it is unavailable.
        const bool unavailable = node.modifiers.disabled && node.modifiers.focusableWhenDisabled;
        button->setUnavailable(unavailable);
        std::unique_ptr<Element> previous;
        // Moved out before the children are cleared, which would destroy the element and leave no
        // label widget to reuse.
        if (!element.children.empty()) previous = std::move(element.children.front().second);
        element.children.clear();
        if (!node.children.empty()) {
            Context inner = context;
            // The label does not sit in the button's stack: with no axis its text wraps and is
            // aligned leading, even when the button is in a horizontal stack.
            inner.axis = std::nullopt;
            auto built =
                reconcile(std::move(previous), node.children.front(), inner, button, findings);
            button->setLabelWidget(built->widget);
            // Unavailable: the label in the disabled look, the button still focusable.
            if (unavailable) findings.disabling.push_back(built->widget);
            // This key becomes the label's step in the paths of element_paths.cpp.
            element.children.emplace_back("label", std::move(built));
        } else {
            // No new label takes over the old widget, so it has to be retired here; dropping the
            // element alone is not relied on for that.
            if (previous) retire(previous->widget);
            button->setLabelWidget(nullptr);
        }

        std::vector<QString> texts;
        for (const Node& child : node.children) collectTexts(child, context, texts);

        // The first text names the button and the rest describe it: "Network", "Connected",
        // "Strong" give the name "Network" and the description "Connected, Strong".
        const QString name = texts.empty() ? QString() : texts.front();
        QStringList details;
        for (std::size_t i = 1; i < texts.size(); ++i) details << texts[i];
        if (button->accessibleName() != name) button->setAccessibleName(name);
        if (button->accessibleDescription() != details.join(", ")) {
            button->setAccessibleDescription(details.join(", "));
        }
        const AccessibilityTraits traits =
            node.modifiers.accessibilityTraits.value_or(AccessibilityTraits{});
        // Checkable has to be set first, as Qt ignores setChecked on a button that is not
        // checkable. A selected toggle is shown as checked, another selected button as selected,
        // never both.
        button->setCheckable(traits.isToggle);
        button->setChecked(traits.isToggle && traits.isSelected);
        button->setSelected(!traits.isToggle && traits.isSelected);
        if (isDefault) findings.defaultButton = button;
        return;
    }

    auto* button = static_cast<PushButton*>(element.widget.data());
    button->action().setAction(node.action);
    // `label` is not null here: viewTypeOf gives a push button only to a node whose label is a
    // single text.
    button->setLabel(textOf(label->text, context));
    const QFont font = fontFor(context.environment.font, findings.baseFont);
    if (button->font() != font) button->setFont(font);
    button->setDefault(isDefault);
    if (isDefault) findings.defaultButton = button;
}

}  // namespace zuvo::ui::qt
