#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <functional>

class QHBoxLayout;

namespace zuvo::ui::qt {

// Runs a copy of the current action when clicked, so a redraw during the action may replace it.
class ActionHolder {
  public:
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void run() const {
        if (!action_) return;
        const auto action = action_;
        action();
    }

  private:
    std::function<void()> action_;
};

// A Button with a text label in the default or the bordered-prominent style. Never takes the
// dialog's Return key for itself: only the button with the default-action shortcut answers it.
// Once the keyboard is in use, focus is a ring inside its edge, in either style.
class PushButton : public QPushButton {
    Q_OBJECT
  public:
    PushButton(bool prominent, QWidget* parent);

    bool prominent() const { return prominent_; }
    void setLabel(const QString& label);
    const QString& label() const { return label_; }
    ActionHolder& action() { return action_; }
    // How a prominent button is drawn: its fill, and its label's colour on it (for any other, its
    // label's colour on its bezel).
    QColor fillColor() const;
    QColor labelColor() const;
    // The edge that shows where the button is, at least 3:1 to the window.
    QColor borderColor() const;

    // The style's, with room beside the label, and the style's padding and least width, which it
    // gives in pixels, grown with text larger than the tree's sizes are made for.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void paintBordered();
    QColor bezelColor() const;

    bool prominent_;
    QString label_;
    ActionHolder action_;
};

// A Button in the plain style: its label is drawn with no bezel, and a click anywhere in the
// button's rectangle activates it. Space activates the focused button, and a frame shows the
// focus once the keyboard is in use, with a gap to the label. A button whose tree calls it a
// toggle is a check box for screen readers ("check box, not checked"), checked while it is
// selected; any other is a push button, selected or not. Only the tree changes those states,
// never a click. Screen readers see it as one element, whose Press or Toggle action clicks it.
// Where its label shortens a text, the pointer resting on it shows the whole text.
class PlainButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit PlainButton(QWidget* parent);

    // The label's widget, shown inside the button; it lets every mouse event through.
    void setLabelWidget(QWidget* label);
    QWidget* labelWidget() const { return label_; }
    ActionHolder& action() { return action_; }
    // Selected, for a button that is not checkable.
    void setSelected(bool selected) { selected_ = selected; }
    bool isSelected() const { return selected_; }
    // Unavailable: it keeps the focus but cannot be pressed, by the mouse or by Space, and
    // screen readers hear it is unavailable. Its label shows it disabled.
    void setUnavailable(bool unavailable);
    bool isUnavailable() const { return unavailable_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
    bool hitButton(const QPoint& position) const override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QHBoxLayout* layout_;
    QPointer<QWidget> label_;
    ActionHolder action_;
    bool selected_ = false;
    bool unavailable_ = false;
};

}  // namespace zuvo::ui::qt
