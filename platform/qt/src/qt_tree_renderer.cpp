#include "zuvo/platform/qt/qt_tree_renderer.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <optional>
#include <string>
#include <vector>

#include "element_tree.hpp"
#include "tree_window.hpp"

namespace zuvo::ui::qt {

namespace {

bool canTakeFocus(const QWidget* widget, const QWidget& window) {
    return widget && widget->isEnabled() && widget->isVisibleTo(&window) &&
           (widget->focusPolicy() & Qt::TabFocus);
}

bool isChecked(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button && button->isCheckable() && button->isChecked();
}

}  // namespace

class QtTreeRenderer::Impl {
  public:
    Impl() : elements(window) {
        window.setFontChangeHandler([this] {
            if (lastTree && !rendering) draw(*lastTree);
        });
        // Focus that the user moves ends the wait to give it back.
        QObject::connect(qApp, &QApplication::focusChanged, &window, [this](QWidget*, QWidget*) {
            if (!rendering) displacedFocus.reset();
        });
    }

    void draw(const Node& tree) {
        rendering = true;
        QPointer<QWidget> focused = window.focusWidget();
        const std::vector<std::string> focusPath = elements.pathOf(focused);

        elements.update(tree);
        window.setDefaultButton(elements.defaultButton());
        window.setCancelButton(elements.cancelButton());

        // A widget that had focus and was replaced hands it to its replacement.
        QWidget* replacement = elements.widgetAt(focusPath);
        if (replacement && replacement != focused && canTakeFocus(replacement, window)) {
            replacement->setFocus(Qt::OtherFocusReason);
        }
        // Qt moves the focus off a widget that is disabled, to the next one that takes it (while
        // a send runs, the rows and Send are disabled and Cancel gets it). Remember where it was,
        // and give it back there, or to the default button, once that can take it again.
        if (focused && focused->isVisibleTo(&window) && !focused->isEnabled() && !displacedFocus) {
            displacedFocus = focusPath;
            displacedWasChecked = isChecked(focused);
        }
        if (displacedFocus) {
            QWidget* home = elements.widgetAt(*displacedFocus);
            // A row that the tree unchecked meanwhile (a failed send took out the devices that
            // have the files) is no place to come back to: Space there would choose it again.
            const bool uncheckedMeanwhile = displacedWasChecked && home && !isChecked(home);
            QWidget* defaultButton = elements.defaultButton();
            for (QWidget* candidate :
                 {uncheckedMeanwhile ? defaultButton : home, defaultButton, home}) {
                if (!canTakeFocus(candidate, window)) continue;
                candidate->setFocus(Qt::OtherFocusReason);
                displacedFocus.reset();
                break;
            }
        }
        rendering = false;
    }

    TreeWindow window;
    ElementTree elements;
    std::optional<Node> lastTree;
    bool rendering = false;
    // Where the focus was before the tree disabled its widget; none when it was not displaced.
    std::optional<std::vector<std::string>> displacedFocus;
    bool displacedWasChecked = false;  // the widget it was on was a checked button
};

QtTreeRenderer::QtTreeRenderer() : impl_(std::make_unique<Impl>()) {}

QtTreeRenderer::~QtTreeRenderer() = default;

void QtTreeRenderer::render(const Node& tree) {
    impl_->lastTree = tree;
    impl_->draw(tree);
}

void QtTreeRenderer::setCatchUp(std::function<void()> catchUp) {
    impl_->window.setCatchUp(std::move(catchUp));
}

QDialog& QtTreeRenderer::window() {
    return impl_->window;
}

}  // namespace zuvo::ui::qt
