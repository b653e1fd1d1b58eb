#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zuvo::share_app {

// What the command line asks for.
struct Options {
    std::vector<std::filesystem::path> files;         // absolute locations, in argument order
    std::optional<std::filesystem::path> screenshot;  // save a picture here instead of showing
    // Qt's own options for how and where the window is drawn, as Qt reads them ("-reverse",
    // "-style", "fusion"), but for -platform, which is `platform`.
    std::vector<std::string> qtArguments;
    std::optional<std::string> platform;
};
struct HelpRequest {};
struct VersionRequest {};

// Reads the arguments after the program name. A FILE is a path (made absolute against the
// working directory) or a file:// URL naming a local file (the scheme in any letter case); "--"
// ends the options, so later arguments are files even when they start with "-". Qt's options for
// the window's look and place (-platform, -platformtheme, -style, -stylesheet, -reverse,
// -display, -qwindowgeometry, -qwindowtitle, -qwindowicon), with one dash or two and their value
// after a space or "=", are Qt's. Throws std::invalid_argument, with a one-line reason, for
// arguments that ask for nothing this program does.
std::variant<Options, HelpRequest, VersionRequest> parseArguments(
    const std::vector<std::string>& arguments);

// Refuses files that no Send could ever queue: throws std::invalid_argument naming the first
// one that does not exist, is a folder or is not a regular file. Follows links.
void checkShareable(const std::vector<std::filesystem::path>& files);

// The texts that --help and --version print.
std::string helpText();
std::string versionText();

}  // namespace zuvo::share_app
