#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace zuvo::ui::qt {

class ScrollingList;

// One stop of a window's Tab order: a control, or a list whose rows take their turns in order.
struct FocusStop {
    QPointer<QWidget> widget;
    QPointer<ScrollingList> list;
};

// The order in which Tab and Shift+Tab visit the controls of a tree, as its last update found
// them. A list is one stop, at its current row (see ScrollingList::currentRow), which is built
// then; its keys move the focus among its rows. GUI thread only.
class FocusOrder {
  public:
    using Accepts = std::function<bool(const QWidget&)>;

    void setStops(std::vector<FocusStop> stops) { stops_ = std::move(stops); }

    // The control after `from` (before it, when not `forward`) that `accepts`, going round;
    // from the first (or the last) when `from` is none of the stops. Null when none accepts.
    QWidget* next(const QWidget* from, bool forward, const Accepts& accepts) const;

  private:
    std::vector<FocusStop> stops_;
};

}  // namespace zuvo::ui::qt
