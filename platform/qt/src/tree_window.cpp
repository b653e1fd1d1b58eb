#include "tree_window.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWindow>

#include "title_bar.hpp"

namespace zuvo::ui::qt {

namespace {

bool usable(const QAbstractButton* button) {
    return button && button->isVisible() && button->isEnabled();
}

// Space and Select, which press the focused button.
bool pressesButton(const QKeyEvent& event) {
    return event.key() == Qt::Key_Space || event.key() == Qt::Key_Select;
}

bool isInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
    }
}

}  // namespace

TreeWindow::TreeWindow()
    : QDialog(nullptr),
      titleBar_(new TitleBar(this)),
      announcer_(new PoliteAnnouncer(this)),
      content_(new QWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(titleBar_);
    layout->addWidget(content_);
    titleBar_->hide();
    // A title with a close button, nothing to maximise or minimise it with: the tree's frame
    // fixes its size, which the layout holds it to.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSizeGripEnabled(false);
    qApp->installEventFilter(this);
}

bool TreeWindow::hasOwnTitleBar() const {
    return !titleBar_->isHidden();
}

void TreeWindow::setOwnTitleBar(bool own) {
    titleBar_->setVisible(own);
}

void TreeWindow::setVisible(bool visible) {
    if (visible && !isVisible()) heldKeys_.reset();
    QDialog::setVisible(visible);
    // Once shown, Qt has framed the window itself where the frame has margins (a compositor's
    // frame has none that Qt knows of): that frame goes, for a title bar without buttons that do
    // nothing here.
    QWindow* handle = windowHandle();
    if (visible && handle && QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        !handle->flags().testFlag(Qt::FramelessWindowHint) && handle->frameMargins().top() > 0) {
        handle->setFlags(handle->flags() | Qt::FramelessWindowHint);
        setOwnTitleBar(true);
    }
}

void TreeWindow::announcePolitely(const QString& text) {
    announcer_->announce(text);
}

void TreeWindow::catchUp() {
    if (!catchUp_ || catchingUp_) return;
    catchingUp_ = true;
    const auto run = catchUp_;
    run();
    catchingUp_ = false;
}

void TreeWindow::reject() {
    catchUp();
    if (!cancelButton_) {
        QDialog::reject();
        return;
    }
    if (usable(cancelButton_)) cancelButton_->click();
}

void TreeWindow::focusMovedOnItsOwn(QWidget* from) {
    if (unseenFocusMove_) return;
    unseenFocusMove_ = from;
    unseenFocusMoveShown_.invalidate();
}

QWidget* TreeWindow::seenFocus() {
    if (unseenFocusMove_ && unseenFocusMoveShown_.isValid() &&
        unseenFocusMoveShown_.elapsed() >= QGuiApplication::styleHints()->keyboardInputInterval()) {
        forgetUnseenFocusMove();
    }
    return unseenFocusMove_ ? unseenFocusMove_.data() : focusWidget();
}

void TreeWindow::forgetUnseenFocusMove() {
    unseenFocusMove_.clear();
    unseenFocusMoveShown_.invalidate();
}

bool TreeWindow::pressedReturn(const QKeyEvent& event) {
    const bool plain = (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain || (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)) return false;
    // A focused push button takes Return; a row, a text or no focus leave it to the default. The
    // key goes where the user saw the focus, so that Return typed twice on Send does not cancel.
    // A held Return presses once, for the same reason.
    QWidget* focused = seenFocus();
    auto* button = qobject_cast<QPushButton*>(focused);
    QAbstractButton* target = button ? button : defaultButton_.data();
    if (!event.isAutoRepeat() && usable(target)) target->click();
    return true;
}

void TreeWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && fontChanged_) fontChanged_();
    if (event->type() == QEvent::WindowTitleChange) titleBar_->update();
}

bool TreeWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The window is drawn: what the focus did is in view from now on.
    if (type == QEvent::UpdateRequest && (watched == this || watched == windowHandle()) &&
        unseenFocusMove_ && !unseenFocusMoveShown_.isValid()) {
        unseenFocusMoveShown_.start();
    }
    if (isInput(type)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Keys from the window system come through the window's handle first, once each, before
        // they go to the focused widget.
        if (watched == windowHandle() && (type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
            !heldKeys_.accepts(*static_cast<QKeyEvent*>(event))) {
            return true;
        }
        if (widget && widget->window() == this) {
            // A widget that the catch-up disables ignores the input, as Qt's disabled widgets do.
            catchUp();
            if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
                setShowsFocus(type == QEvent::KeyPress);
            }
            if (type == QEvent::MouseButtonPress) forgetUnseenFocusMove();
            if (type == QEvent::KeyPress && pressedReturn(*static_cast<QKeyEvent*>(event))) {
                return true;
            }
            // Space for a button that the focus has left unseen goes to that button, which the
            // redraw has disabled.
            if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
                pressesButton(*static_cast<QKeyEvent*>(event)) && seenFocus() != focusWidget()) {
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TreeWindow::canFocus(const QWidget& widget) const {
    return widget.isEnabled() && widget.isVisibleTo(this) && (widget.focusPolicy() & Qt::TabFocus);
}

bool TreeWindow::focusNextPrevChild(bool next) {
    QWidget* target = focusOrder_.next(focusWidget(), next,
                                       [this](const QWidget& widget) { return canFocus(widget); });
    if (!target) return QDialog::focusNextPrevChild(next);
    forgetUnseenFocusMove();
    if (target != focusWidget()) {
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return true;
}

void TreeWindow::setShowsFocus(bool shown) {
    if (shown == showsFocus()) return;
    setAttribute(Qt::WA_KeyboardFocusChange, shown);
    if (QWidget* focused = focusWidget()) focused->update();
}

}  // namespace zuvo::ui::qt
