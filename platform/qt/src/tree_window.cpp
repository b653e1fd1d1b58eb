#include "tree_window.hpp"

#include <QApplication>
#include <QKeyEvent>

namespace zuvo::ui::qt {

namespace {

bool usable(const QAbstractButton* button) {
    return button && button->isVisible() && button->isEnabled();
}

}  // namespace

TreeWindow::TreeWindow() : QDialog(nullptr) {
    qApp->installEventFilter(this);
}

void TreeWindow::reject() {
    if (!cancelButton_) {
        QDialog::reject();
        return;
    }
    if (usable(cancelButton_)) cancelButton_->click();
}

void TreeWindow::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Return belongs to the default button alone: a focused Cancel never takes it.
        if (usable(defaultButton_)) defaultButton_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TreeWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && fontChanged_) fontChanged_();
}

bool TreeWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) setShowsFocus(type == QEvent::KeyPress);
    }
    return QDialog::eventFilter(watched, event);
}

void TreeWindow::setShowsFocus(bool shown) {
    if (shown == showsFocus()) return;
    setAttribute(Qt::WA_KeyboardFocusChange, shown);
    if (QWidget* focused = focusWidget()) focused->update();
}

}  // namespace zuvo::ui::qt
