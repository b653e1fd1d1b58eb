/*
 * Finds where Tab or Shift+Tab goes next by walking the stops in a circle. A list counts as one
 * stop but is walked row by row: focusableRow builds each candidate before `accepts` judges it.
 */
#include "focus_order.hpp"

#include "scrolling_list.hpp"

namespace zuvo::ui::qt {

namespace {

// The row of `list` after `index` (before it) that `accepts`; null when none does.
QWidget* acceptedRow(ScrollingList& list, int index, bool forward,
                     const FocusOrder::Accepts& accepts) {
    for (QWidget* row = list.focusableRow(index, forward); row;
         row = list.focusableRow(list.indexOf(row), forward)) {
        if (accepts(*row)) return row;
    }
    return nullptr;
}

}  // namespace

QWidget* FocusOrder::next(const QWidget* from, bool forward, const Accepts& accepts) const {
    const int count = static_cast<int>(stops_.size());
    if (count == 0) return nullptr;
    int at = -1;
    int row = -1;
    for (int i = 0; i < count && from && at < 0; ++i) {
        if (stops_[i].widget == from) {
            at = i;
        } else if (stops_[i].list && (row = stops_[i].list->indexOf(from)) >= 0) {
            at = i;
        }
    }
    // Rows further on in the same list come before any other stop.
    if (at >= 0 && row >= 0) {
        if (QWidget* found = acceptedRow(*stops_[at].list, row, forward, accepts)) return found;
    }
    const int step = forward ? 1 : -1;
    const int start = at >= 0 ? at + step : (forward ? 0 : count - 1);
    // When `from` is a stop, the round ends on it, so its list is tried again from the edge, and a
    // lone control can be its own successor.
    for (int visited = 0; visited < count; ++visited) {
        // Adding count keeps the index in range going backwards: from stop 0 of 3, -1 becomes 2.
        const FocusStop& stop = stops_[((start + step * visited) % count + count) % count];
        if (stop.list) {
            const int edge = forward ? -1 : stop.list->rowCount();
            if (QWidget* found = acceptedRow(*stop.list, edge, forward, accepts)) return found;
        } else if (stop.widget && accepts(*stop.widget)) {
            return stop.widget;
        }
    }
    return nullptr;
}

}  // namespace zuvo::ui::qt
