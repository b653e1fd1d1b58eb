#include "zuvo/platform/qt/qt_tree_renderer.hpp"

#include <QApplication>
#include <optional>

#include "element_tree.hpp"
#include "tree_window.hpp"

namespace zuvo::ui::qt {

class QtTreeRenderer::Impl {
  public:
    Impl() : elements(window) {
        window.setFontChangeHandler([this] {
            if (lastTree && !rendering) draw(*lastTree);
        });
    }

    void draw(const Node& tree) {
        rendering = true;
        QPointer<QWidget> focused = window.focusWidget();
        const std::vector<std::string> focusPath = elements.pathOf(focused);

        elements.update(tree);
        window.setDefaultButton(elements.defaultButton());
        window.setCancelAction(elements.cancelAction());

        // A widget that had focus and was replaced hands it to its replacement.
        QWidget* replacement = elements.widgetAt(focusPath);
        if (replacement && replacement != focused && replacement->isEnabled() &&
            (replacement->focusPolicy() & Qt::TabFocus)) {
            replacement->setFocus(Qt::OtherFocusReason);
        }
        rendering = false;
    }

    TreeWindow window;
    ElementTree elements;
    std::optional<Node> lastTree;
    bool rendering = false;
};

QtTreeRenderer::QtTreeRenderer() : impl_(std::make_unique<Impl>()) {}

QtTreeRenderer::~QtTreeRenderer() = default;

void QtTreeRenderer::render(const Node& tree) {
    impl_->lastTree = tree;
    impl_->draw(tree);
}

QDialog& QtTreeRenderer::window() {
    return impl_->window;
}

}  // namespace zuvo::ui::qt
