#pragma once

#include <optional>
#include <string>

namespace zuvo::share_app {

// Why the window could not be seen on what the environment names, judged before Qt starts:
// neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM set, or a QT_QPA_PLATFORM that draws
// off screen. None when it is worth trying.
std::optional<std::string> unusableDisplay();

// Picks Wayland when WAYLAND_DISPLAY is the only display named and QT_QPA_PLATFORM is unset, so
// Qt does not try an X server that is not there.
void chooseDisplayPlatform();

// The sentence for a Qt that could not start on the display the environment names, given Qt's
// last warning before it gave up.
std::string displayFailure(const std::string& lastWarning);

}  // namespace zuvo::share_app
