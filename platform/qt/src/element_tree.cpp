/*
 * Drives one update from the root and keeps what it found until the next. Reconciling walks the
 * tree and fills the findings, which then move into the members that the accessors read. Turning
 * widgets off comes last, after the caller's callback has had its chance to move the focus.
 */
#include "element_tree.hpp"

#include <QBoxLayout>
#include <QLayoutItem>
#include <QWidget>
#include <utility>

#include "element.hpp"
#include "element_paths.hpp"
#include "reconciliation.hpp"
#include "text_view.hpp"

namespace zuvo::ui::qt {

ElementTree::ElementTree(QWidget& host, TextLookup lookup)
    : host_(host),
      lookup_(std::move(lookup)),
      hostLayout_(new QBoxLayout(QBoxLayout::TopToBottom, &host)) {
    hostLayout_->setContentsMargins(0, 0, 0, 0);
    hostLayout_->setSpacing(0);
    // The host is held at its layout's size hint, so it grows and shrinks with the tree.
    hostLayout_->setSizeConstraint(QLayout::SetFixedSize);
}

// Defined here, where Element is complete, as the unique_ptr to the root needs to delete it.
ElementTree::~ElementTree() = default;

void ElementTree::update(const Node& tree, const std::function<void()>& beforeDisabling) {
    Findings findings;
    findings.baseFont = host_.font();
    findings.pixelsPerPoint = pixelsPerPoint(findings.baseFont);
    findings.progressDelay = progressDelay_;
    // Noted before the root is moved into reconcile, to tell afterwards whether the widget was
    // reused.
    QWidget* before = root_ ? root_->widget.data() : nullptr;
    Context context;
    context.lookup = &lookup_;
    root_ = reconcile(std::move(root_), tree, context, &host_, findings);
    // A reused root widget keeps its place in the layout. Deleting a layout item leaves its widget
    // alone.
    if (root_->widget != before) {
        while (QLayoutItem* item = hostLayout_->takeAt(0)) delete item;
        hostLayout_->addWidget(root_->widget);
    }

    defaultButton_ = findings.defaultButton;
    cancelButton_ = findings.cancelButton;
    focusOrder_.setStops(std::move(findings.focusStops));
    alerts_ = std::move(findings.alerts);
    announcements_ = std::move(findings.announcements);
    // The outermost node's hint describes the window, as a dialog's description.
    QWidget* window = host_.window();
    const auto& hint = tree.modifiers.accessibilityHint;
    const QString description =
        hint ? QString::fromStdString(resolvedText(*hint, lookup_)) : QString();
    if (window->accessibleDescription() != description)
        window->setAccessibleDescription(description);
    // Held in a member so that willBeDisabled can answer during the callback; it is emptied
    // afterwards, so at other times the answer is false.
    disabling_ = std::move(findings.disabling);
    if (beforeDisabling) beforeDisabling();
    applyEnabling(disabling_);
    disabling_.clear();
}

bool ElementTree::willBeDisabled(const QWidget& widget) const {
    for (const QPointer<QWidget>& off : disabling_) {
        // Qt disables a widget's descendants with it, hence the ancestors; isAncestorOf does not
        // count the widget itself.
        if (off == &widget || (off && off->isAncestorOf(&widget))) return true;
    }
    return false;
}

bool ElementTree::announceAlerts() {
    bool announced = false;
    for (const QPointer<TextView>& view : alerts_) {
        // Each view still alive is asked, even after one has announced; those deleted since the
        // update are skipped.
        if (view && view->announce()) announced = true;
    }
    return announced;
}

QWidget* ElementTree::initialRow() const {
    return initialRowIn(root_.get());
}

std::vector<std::string> ElementTree::pathOf(const QWidget* widget) const {
    return qt::pathOf(root_.get(), widget);
}

QWidget* ElementTree::widgetAt(const std::vector<std::string>& path) const {
    return qt::widgetAt(root_.get(), path);
}

}  // namespace zuvo::ui::qt
