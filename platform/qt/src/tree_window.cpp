#include "tree_window.hpp"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace zuvo::ui::qt {

TreeWindow::TreeWindow() : QDialog(nullptr) {}

void TreeWindow::reject() {
    if (!cancelAction_) {
        QDialog::reject();
        return;
    }
    const auto action = cancelAction_;
    action();
}

void TreeWindow::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A focused push button other than the default one (Cancel) takes Return for itself, as
        // in other Linux dialogs; anywhere else Return is the default action.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused && focused != defaultButton_ && focused->isVisible() && focused->isEnabled()) {
            focused->click();
        } else if (defaultButton_ && defaultButton_->isVisible() && defaultButton_->isEnabled()) {
            defaultButton_->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TreeWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && fontChanged_) fontChanged_();
}

}  // namespace zuvo::ui::qt
