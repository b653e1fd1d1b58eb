/*
 * Finds the next control for Tab by going once round the stops from the one holding `from`.
 */
#include "focus_order.hpp"

#include "scrolling_list.hpp"

namespace zuvo::ui::qt {

QWidget* FocusOrder::next(const QWidget* from, bool forward, const Accepts& accepts) const {
    const int count = static_cast<int>(stops_.size());
    if (count == 0) return nullptr;
    int at = -1;
    for (int i = 0; i < count && from && at < 0; ++i) {
        if (stops_[i].widget == from || (stops_[i].list && stops_[i].list->indexOf(from) >= 0)) {
            at = i;
        }
    }
    const int step = forward ? 1 : -1;
    const int start = at >= 0 ? at + step : (forward ? 0 : count - 1);
    for (int visited = 0; visited < count; ++visited) {
        // The double modulo keeps the index in range when going backwards: from stop 0 of 4, start
        // is -1, which gives 3. The stop left behind is visited last, so it may be returned when
        // no other accepts.
        const FocusStop& stop = stops_[((start + step * visited) % count + count) % count];
        if (stop.list) {
            if (QWidget* found = stop.list->currentRow(accepts)) return found;
        } else if (stop.widget && accepts(*stop.widget)) {
            return stop.widget;
        }
    }
    return nullptr;
}

}  // namespace zuvo::ui::qt
