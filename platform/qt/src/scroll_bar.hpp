#pragma once

#include <QScrollBar>

namespace zuvo::ui::qt {

// A vertical scroll bar whose thumb stands out from its groove, and the groove from the window,
// as far as a symbol does (3:1), in any palette: the style draws the bar, and the thumb is drawn
// again over the style's, where the style places it and answers the mouse.
class ScrollBar : public QScrollBar {
    Q_OBJECT
  public:
    explicit ScrollBar(QWidget* parent);

    // The thumb's colour, and that of what it is drawn on.
    QColor thumbColor() const;
    QColor grooveColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zuvo::ui::qt
