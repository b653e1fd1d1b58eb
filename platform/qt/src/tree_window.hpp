#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

#include <QAbstractButton>

namespace zuvo::ui::qt {

// The dialog the trees are drawn in. Return and Enter activate the default button while it is
// enabled and do nothing otherwise; Escape and the window's close button run the cancel action,
// or close the window when there is none.
class TreeWindow : public QDialog {
    Q_OBJECT
  public:
    TreeWindow();

    void setDefaultButton(QAbstractButton* button) { defaultButton_ = button; }
    void setCancelAction(std::function<void()> action) { cancelAction_ = std::move(action); }
    // Called when the window's font changes, so the tree can be drawn again in the new sizes.
    void setFontChangeHandler(std::function<void()> handler) { fontChanged_ = std::move(handler); }

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QPointer<QAbstractButton> defaultButton_;
    std::function<void()> cancelAction_;
    std::function<void()> fontChanged_;
};

}  // namespace zuvo::ui::qt
