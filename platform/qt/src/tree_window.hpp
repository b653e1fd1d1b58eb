#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>

#include "focus_order.hpp"
#include "keys_held_before.hpp"
#include "polite_announcer.hpp"

namespace zuvo::ui::qt {

class TitleBar;

// The dialog the trees are drawn in, at the size of the tree's frame (content()): it has a close
// button, and can be neither resized nor maximised. Where Qt would frame it with buttons to
// minimise and maximise it (its own decorations on Wayland, which always have them), it draws a
// title bar of its own instead, with the title and the close button. Return and Enter press the
// focused push button, as on Linux desktops (a focused Cancel cancels); elsewhere (on a row, or
// with no button focused) they activate the default button while it is enabled and do nothing
// otherwise. Space presses the focused button. These keys go where the user saw the focus: typed
// twice on Send, the second does not press the Cancel that the send moved the focus to. Escape
// and the window's close button activate the cancel button while it is enabled, or close the
// window when there is none. A key held down since before the window was shown does nothing
// there, its auto-repeat included, until it is released and pressed again.
//
// Input meets the tree as the model is now: before a key or a mouse button reaches one of its
// widgets, the window has the catch-up it was given draw the tree of any change still to be
// drawn, so a key typed right after another (Space, then Return) acts on the redrawn window.
//
// Tab and Shift+Tab follow the focus order the tree's controls are given in, rows of a list one by
// one, going round; Qt's own focus chain is not used.
//
// Focus is shown only once the keyboard is in use: a key pressed in the window turns the focus
// frame on, a mouse press turns it off again (Qt's WA_KeyboardFocusChange, which the styles read).
class TreeWindow : public QDialog {
    Q_OBJECT
  public:
    TreeWindow();

    // Where the tree's widgets go.
    QWidget& content() const { return *content_; }
    // Whether the window draws its own title bar, in place of the platform's frame.
    bool hasOwnTitleBar() const;
    void setOwnTitleBar(bool own);

    void setDefaultButton(QAbstractButton* button) { defaultButton_ = button; }
    void setCancelButton(QAbstractButton* button) { cancelButton_ = button; }
    // The order in which Tab and Shift+Tab visit the controls.
    void setFocusOrder(FocusOrder order) { focusOrder_ = std::move(order); }
    const FocusOrder& focusOrder() const { return focusOrder_; }
    // Whether `widget` can take the focus now: visible, enabled, and reached by Tab.
    bool canFocus(const QWidget& widget) const;
    // Called when the window's font changes, so the tree can be drawn again in the new sizes.
    void setFontChangeHandler(std::function<void()> handler) { fontChanged_ = std::move(handler); }
    // Draws at once what is still to be drawn; called before input is acted on.
    void setCatchUp(std::function<void()> catchUp) { catchUp_ = std::move(catchUp); }
    void catchUp();

    // The focus has left `from` on the window's own account (a redraw disabled it), not the
    // user's: until that has been on screen for the desktop's keyboard input interval, which no
    // one answers a change within, Return, Enter and Space act as if it were still on `from`.
    void focusMovedOnItsOwn(QWidget* from);

    // Tells screen readers `text` politely, after what they are saying (see PoliteAnnouncer).
    void announcePolitely(const QString& text);
    const PoliteAnnouncer& announcer() const { return *announcer_; }

    // Whether focus is drawn: the keyboard was used since the last mouse press.
    bool showsFocus() const { return testAttribute(Qt::WA_KeyboardFocusChange); }

    void setVisible(bool visible) override;

  public slots:
    void reject() override;

  protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void setShowsFocus(bool shown);
    // Return and Enter, before any widget sees them: whether `event` was one.
    bool pressedReturn(const QKeyEvent& event);
    // Where the user saw the focus last: where it was before a move the window made on its own
    // that they cannot have answered yet, else where it is.
    QWidget* seenFocus();
    void forgetUnseenFocusMove();

    TitleBar* titleBar_;
    PoliteAnnouncer* announcer_;
    QWidget* content_;
    QPointer<QAbstractButton> defaultButton_;
    QPointer<QAbstractButton> cancelButton_;
    FocusOrder focusOrder_;
    std::function<void()> fontChanged_;
    std::function<void()> catchUp_;
    bool catchingUp_ = false;
    KeysHeldBefore heldKeys_;
    QPointer<QWidget> unseenFocusMove_;   // where the focus was before a move not yet answerable
    QElapsedTimer unseenFocusMoveShown_;  // since that move was drawn
};

}  // namespace zuvo::ui::qt
