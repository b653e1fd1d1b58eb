#pragma once

#include <QtGlobal>
#include <map>
#include <set>

class QKeyEvent;

namespace zuvo::ui::qt {

// Tells the keys pressed in a window from those held down since before it was shown (Return
// still held after choosing a menu item with it), whose auto-repeat must not act there. A key
// is the window's once it has been pressed there; until then its repeats and releases are
// ignored. Repeats are told by the platform's flag, and also by a press that comes with the very
// time of a release of the same key (the X server repeats a key as such pairs), so that a first
// repeat the platform has not flagged cannot slip through.
class KeysHeldBefore {
  public:
    // The window is shown: every key held now is held from before.
    void reset();
    // Whether the window acts on `event`, a key press or release, and notes it.
    bool accepts(const QKeyEvent& event);

  private:
    std::set<quint32> pressed_;              // pressed in the window and not released since
    std::map<quint32, quint64> releasedAt_;  // held from before: the time of its last release
};

}  // namespace zuvo::ui::qt
