/*
 * Judges from the requested platform and the environment whether a window can be shown, and words
 * the reason when it cannot. unusableDisplay and chooseDisplayPlatform belong before Qt starts;
 * displayFailure explains a start that failed. The environment is read afresh on each call, so
 * once chooseDisplayPlatform has set QT_QPA_PLATFORM, the other two see "wayland" as the requested
 * platform.
 */
#include "display.hpp"

#include <QByteArray>
#include <QtGlobal>

#include "zuvo/platform/quotation.hpp"

namespace zuvo::share_app {

namespace {

std::string variable(const char* name) {
    // An unset variable and an empty one both come back as an empty string.
    return qgetenv(name).toStdString();
}

// The platform asked for first, by the command line or else QT_QPA_PLATFORM, without its options
// ("offscreen:size=…").
std::string requestedPlatform(const std::optional<std::string>& platformOption) {
    const std::string value = platformOption ? *platformOption : variable("QT_QPA_PLATFORM");
    // Cuts at the first separator, so "wayland;xcb" gives "wayland"; without one, find_first_of
    // returns npos and the whole value stays.
    return value.substr(0, value.find_first_of(";:"));
}

// How the user asked for the platform, for a sentence: "-platform NAME" or "QT_QPA_PLATFORM=NAME".
std::string platformRequest(const std::optional<std::string>& platformOption) {
    return platformOption ? "-platform " + *platformOption
                          : "QT_QPA_PLATFORM=" + variable("QT_QPA_PLATFORM");
}

// Why no Wayland compositor could be reached. A socket name that is not a path is looked for
// in XDG_RUNTIME_DIR, and without WAYLAND_DISPLAY the name is "wayland-0".
std::string waylandFailure() {
    const std::string name = variable("WAYLAND_DISPLAY");
    const std::string shown = name.empty() ? "wayland-0" : name;
    const std::string named = name.empty()
                                  ? "WAYLAND_DISPLAY is not set, and no Wayland compositor "
                                    "answers at the default wayland-0"
                                  : "no Wayland compositor answers at WAYLAND_DISPLAY=" + name;
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    // An absolute socket path needs no runtime directory, so this reason is skipped for it.
    // `shown` is never empty here, which makes front() valid.
    if (shown.front() != '/' && (runtime.empty() || runtime.front() != '/')) {
        return (runtime.empty() ? "XDG_RUNTIME_DIR is not set"
                                : "XDG_RUNTIME_DIR=" + runtime + " is not an absolute path") +
               ", so the Wayland compositor's socket " + shown + " cannot be found";
    }
    return named;
}

}  // namespace

std::optional<std::string> unusableDisplay(const std::optional<std::string>& platformOption) {
    const std::string platform = requestedPlatform(platformOption);
    if (platform == "offscreen" || platform == "minimal") {
        return platformRequest(platformOption) + " draws the window where no one can see it; " +
               (platformOption ? "leave it out" : "unset QT_QPA_PLATFORM") +
               " to show it, or use --screenshot PICTURE to save a picture of it";
    }
    // A named platform gets past this test even when no display variable is set; whether it works
    // is left for Qt to find out.
    if (platform.empty() && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set "
               "(--screenshot PICTURE saves a picture of the window instead)";
    }
    return std::nullopt;
}

void chooseDisplayPlatform(const std::optional<std::string>& platformOption) {
    // Has an effect only before the QApplication is built, since Qt reads the variable then. A
    // platform named by the user is left as it is.
    if (!platformOption && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "wayland");
    }
}

std::string displayFailure(const std::string& lastWarning,
                           const std::optional<std::string>& platformOption) {
    const std::string platform = requestedPlatform(platformOption);
    const std::string prefix = "cannot open the window: ";
    // Comes first because a missing plugin says nothing about whether a display answers.
    if (lastWarning.find("Could not find the Qt platform plugin") != std::string::npos) {
        return prefix + "Qt's " + zuvo::platform::quoted(platform) +
               " platform plugin is not installed" +
               (platform == "wayland" ? " (Debian's package qt6-wayland)" : "");
    }
    const std::string x11 = qEnvironmentVariableIsEmpty("DISPLAY")
                                ? "DISPLAY is not set, so there is no X server to show it on"
                                : "no X server answers at DISPLAY=" + variable("DISPLAY");
    const std::string wayland = waylandFailure();
    // The prefix test also takes in variants such as "wayland-egl".
    if (platform == "wayland" || platform.rfind("wayland-", 0) == 0) return prefix + wayland;
    if (platform == "xcb") return prefix + x11;
    // With no platform named, the variables decide the blame: just one of them set gives that
    // system's reason, both set give both reasons, and neither gives the one for X.
    if (platform.empty()) {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return prefix + x11;
        if (qEnvironmentVariableIsEmpty("DISPLAY")) return prefix + wayland;
        return prefix + x11 + ", and " + wayland;
    }
    // For any other platform the cause is unknown here, so Qt's last warning is passed on when
    // there is one.
    return prefix + "Qt cannot start its " + zuvo::platform::quoted(platform) + " platform (" +
           (platformOption ? "-platform" : "QT_QPA_PLATFORM") + ")" +
           (lastWarning.empty() ? "" : ": " + lastWarning);
}

}  // namespace zuvo::share_app
