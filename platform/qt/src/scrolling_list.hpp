#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace zuvo::ui::qt {

// The rows of a ForEach in a vertical stack. It is as tall as its rows when there is room; when
// there is not, it gives up height down to one row and scrolls, so that the stack's other items
// stay in view, and the rows keep a small gap to the scroll bar. Keyboard focus moving to a row
// scrolls it into view; focus pushed off a row that was disabled does not scroll.
class ScrollingList : public QScrollArea {
    Q_OBJECT
  public:
    explicit ScrollingList(QWidget* parent);

    QWidget& content() const { return *content_; }
    QVBoxLayout& rows() const { return *rows_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* content_;
    QVBoxLayout* rows_;
};

}  // namespace zuvo::ui::qt
