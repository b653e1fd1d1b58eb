#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <functional>

namespace zuvo::ui::qt {

// The dialog the trees are drawn in. Return and Enter activate the default button while it is
// enabled and do nothing otherwise, wherever the focus is; Space presses the focused button.
// Escape and the window's close button activate the cancel button while it is enabled, or close
// the window when there is none.
//
// Focus is shown only once the keyboard is in use: a key pressed in the window turns the focus
// frame on, a mouse press turns it off again (Qt's WA_KeyboardFocusChange, which the styles read).
class TreeWindow : public QDialog {
    Q_OBJECT
  public:
    TreeWindow();

    void setDefaultButton(QAbstractButton* button) { defaultButton_ = button; }
    void setCancelButton(QAbstractButton* button) { cancelButton_ = button; }
    // Called when the window's font changes, so the tree can be drawn again in the new sizes.
    void setFontChangeHandler(std::function<void()> handler) { fontChanged_ = std::move(handler); }

    // Whether focus is drawn: the keyboard was used since the last mouse press.
    bool showsFocus() const { return testAttribute(Qt::WA_KeyboardFocusChange); }

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setShowsFocus(bool shown);

    QPointer<QAbstractButton> defaultButton_;
    QPointer<QAbstractButton> cancelButton_;
    std::function<void()> fontChanged_;
};

}  // namespace zuvo::ui::qt
