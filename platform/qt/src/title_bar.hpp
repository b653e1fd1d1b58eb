#pragma once

#include <QAbstractButton>
#include <QWidget>

class QHBoxLayout;

namespace zuvo::ui::qt {

// A window's title bar of its own, for a platform where Qt would draw one whose buttons the
// window cannot use: Qt's own Wayland decorations always offer to minimise and maximise, a fixed
// dialog too. It shows the window's title and a close button; dragging it moves the window. It
// grows with text larger than the sheet is made for, as the sheet does.
class TitleBar : public QWidget {
    Q_OBJECT
  public:
    explicit TitleBar(QWidget* parent);

    QAbstractButton& closeButton() const { return *close_; }
    QSize sizeHint() const override;

  protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // Margins in proportion to the font.
    void applyFont();

    QHBoxLayout* layout_;
    QAbstractButton* close_;
};

}  // namespace zuvo::ui::qt
