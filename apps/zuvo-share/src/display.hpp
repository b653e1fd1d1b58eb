#pragma once

#include <optional>
#include <string>

namespace zuvo::share_app {

// Each of these takes the platform that the command line asks Qt for (-platform NAME), which
// comes before QT_QPA_PLATFORM; none when it asks for none.

// Why the window could not be seen on what the environment names, judged before Qt starts:
// neither DISPLAY nor WAYLAND_DISPLAY nor a platform named, or a platform that draws off screen.
// None when it is worth trying.
std::optional<std::string> unusableDisplay(const std::optional<std::string>& platformOption = {});

// Picks Wayland when WAYLAND_DISPLAY is the only display named and no platform is, so Qt does
// not try an X server that is not there.
void chooseDisplayPlatform(const std::optional<std::string>& platformOption = {});

// The sentence for a Qt that could not start on the display the environment names, given Qt's
// last warning before it gave up.
std::string displayFailure(const std::string& lastWarning,
                           const std::optional<std::string>& platformOption = {});

}  // namespace zuvo::share_app
