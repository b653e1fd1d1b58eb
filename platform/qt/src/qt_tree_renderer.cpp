#include "zuvo/platform/qt/qt_tree_renderer.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "element_tree.hpp"
#include "tree_window.hpp"

namespace zuvo::ui::qt {

namespace {

bool isChecked(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button && button->isCheckable() && button->isChecked();
}

}  // namespace

class QtTreeRenderer::Impl {
  public:
    explicit Impl(TextLookup lookup) : elements(window.content(), std::move(lookup)) {
        window.setFontChangeHandler([this] {
            if (lastTree && !rendering) draw();
        });
        // Focus that the user moves ends the wait to give it back.
        QObject::connect(qApp, &QApplication::focusChanged, &window, [this](QWidget*, QWidget*) {
            if (!rendering) displacedFocus.reset();
        });
    }

    bool canTakeFocus(const QWidget* widget) const { return widget && window.canFocus(*widget); }

    // Draws `lastTree`, which the rows of a scrolling list are built from until the next one.
    void draw() {
        rendering = true;
        QPointer<QWidget> focused = window.focusWidget();
        const std::vector<std::string> focusPath = elements.pathOf(focused);

        elements.update(*lastTree, [this] { moveFocusOffWhatTurnsOff(); });
        window.setDefaultButton(elements.defaultButton());
        window.setCancelButton(elements.cancelButton());
        window.setFocusOrder(elements.focusOrder());

        // A widget that had focus and was replaced hands it to its replacement.
        QWidget* replacement = elements.widgetAt(focusPath);
        if (replacement && replacement != focused && canTakeFocus(replacement)) {
            replacement->setFocus(Qt::OtherFocusReason);
        }
        bool focusCameBack = false;
        if (displacedFocus) {
            QWidget* home = elements.widgetAt(*displacedFocus);
            // A row that the tree unchecked meanwhile (a failed send took out the devices that
            // have the files) is no place to come back to: Space there would choose it again.
            const bool uncheckedMeanwhile = displacedWasChecked && home && !isChecked(home);
            QWidget* defaultButton = elements.defaultButton();
            for (QWidget* candidate :
                 {uncheckedMeanwhile ? defaultButton : home, defaultButton, home}) {
                if (!canTakeFocus(candidate)) continue;
                candidate->setFocus(Qt::OtherFocusReason);
                displacedFocus.reset();
                focusCameBack = true;
                break;
            }
        }
        // The window's first focus: the row a list shows first, or else the first control.
        if (!window.focusWidget() && !drawn) {
            QWidget* start = elements.initialRow();
            if (!canTakeFocus(start)) {
                start = elements.focusOrder().next(
                    nullptr, true, [this](const QWidget& widget) { return canTakeFocus(&widget); });
            }
            if (start) start->setFocus(Qt::OtherFocusReason);
        }
        drawn = true;
        // With the focus where it stays, so that its announcement does not cut the alert short.
        // An alert cuts short what the focus said as it came back after a failure, so the row
        // it came back to is named again, after the alert.
        const bool alerted = elements.announceAlerts();
        for (const QString& text : elements.announcements()) window.announcePolitely(text);
        if (alerted && focusCameBack) {
            if (QAccessibleInterface* focused =
                    QAccessible::queryAccessibleInterface(window.focusWidget())) {
                window.announcePolitely(focused->text(QAccessible::Name));
            }
        }
        rendering = false;
    }

    // While the tree turns off the focused widget, the focus goes once, to the next control that
    // stays usable (the rows and Send turn off while a send runs, and Cancel gets it), rather than
    // from one widget to the next as Qt turns them off. The place it was is remembered, and the
    // focus goes back there, or to the default button, once that can take it again.
    void moveFocusOffWhatTurnsOff() {
        QWidget* current = window.focusWidget();
        if (!current || !elements.willBeDisabled(*current)) return;
        window.focusMovedOnItsOwn(current);
        if (!displacedFocus) {
            displacedFocus = elements.pathOf(current);
            displacedWasChecked = isChecked(current);
        }
        QWidget* stable = elements.focusOrder().next(current, true, [this](const QWidget& widget) {
            return canTakeFocus(&widget) && !elements.willBeDisabled(widget);
        });
        if (stable && stable != current) {
            stable->setFocus(Qt::OtherFocusReason);
        } else {
            current->clearFocus();
        }
    }

    TreeWindow window;
    std::optional<Node> lastTree;  // outlives the rows built from it
    ElementTree elements;
    bool rendering = false;
    bool drawn = false;
    // Where the focus was before the tree disabled its widget; none when it was not displaced.
    std::optional<std::vector<std::string>> displacedFocus;
    bool displacedWasChecked = false;  // the widget it was on was a checked button
};

QtTreeRenderer::QtTreeRenderer(TextLookup lookup)
    : impl_(std::make_unique<Impl>(std::move(lookup))) {}

QtTreeRenderer::~QtTreeRenderer() = default;

void QtTreeRenderer::render(const Node& tree) {
    render(Node(tree));
}

void QtTreeRenderer::render(Node&& tree) {
    // The tree drawn before stays until the new one is drawn: rows are built from it meanwhile.
    const std::optional<Node> previous = std::exchange(impl_->lastTree, std::move(tree));
    impl_->draw();
}

void QtTreeRenderer::setCatchUp(std::function<void()> catchUp) {
    impl_->window.setCatchUp(std::move(catchUp));
}

QDialog& QtTreeRenderer::window() {
    return impl_->window;
}

void QtTreeRenderer::setProgressDelay(std::chrono::milliseconds delay) {
    impl_->elements.setProgressDelay(delay);
}

}  // namespace zuvo::ui::qt
