/*
 * Sorts key events by whether their key was first pressed in the window, remembering pressed keys
 * and the times of ignored releases.
 */
#include "keys_held_before.hpp"

#include <QKeyEvent>

namespace zuvo::ui::qt {

namespace {

// The physical key: its scan code where the platform gives one, else Qt's code for it.
quint32 keyOf(const QKeyEvent& event) {
    // The high bit keeps Qt's codes apart from scan codes, so 0x01000004 is stored as 0x81000004.
    return event.nativeScanCode() != 0 ? event.nativeScanCode()
                                       : static_cast<quint32>(event.key()) | 0x80000000u;
}

}  // namespace

void KeysHeldBefore::reset() {
    pressed_.clear();
    releasedAt_.clear();
}

bool KeysHeldBefore::accepts(const QKeyEvent& event) {
    const quint32 key = keyOf(event);
    if (pressed_.contains(key)) {
        if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat()) pressed_.erase(key);
        return true;
    }
    if (event.type() == QEvent::KeyRelease) {
        releasedAt_[key] = event.timestamp();
        return false;
    }
    if (event.type() != QEvent::KeyPress) return true;
    const auto released = releasedAt_.find(key);
    // After an ignored release at 500, a press at 500 is a repeat and refused; an unflagged press
    // at 620 is new and makes the key the window's.
    if (event.isAutoRepeat() ||
        (released != releasedAt_.end() && released->second == event.timestamp())) {
        return false;
    }
    if (released != releasedAt_.end()) releasedAt_.erase(released);
    pressed_.insert(key);
    return true;
}

}  // namespace zuvo::ui::qt
