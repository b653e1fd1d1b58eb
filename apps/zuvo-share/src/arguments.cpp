#include "arguments.hpp"

#include <regex>

#include "zuvo/platform/url.hpp"

namespace zuvo::share_app {

namespace {

// "scheme:" as RFC 3986 spells it, followed by "//": what a file manager hands over as a URL.
bool looksLikeURL(const std::string& argument) {
    static const std::regex url("^[A-Za-z][A-Za-z0-9+.-]*://.*");
    return std::regex_match(argument, url);
}

std::variant<std::filesystem::path, UsageError> fileOperand(const std::string& argument) {
    if (argument.empty()) return UsageError{"an empty FILE argument"};
    if (argument.rfind("file:", 0) == 0) {
        const auto url = platform::URL::fromString(argument);
        if (!url) return UsageError{"not a local file URL: " + argument};
        return url->path();
    }
    if (looksLikeURL(argument)) return UsageError{"only local files can be shared: " + argument};
    if (argument.find('\0') != std::string::npos)
        return UsageError{"a FILE argument holds a NUL byte"};
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    if (error) return UsageError{"cannot locate " + argument + ": " + error.message()};
    return absolute;
}

}  // namespace

std::variant<Options, HelpRequest, UsageError> parseArguments(
    const std::vector<std::string>& arguments) {
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            if (argument == "--") {
                optionsEnded = true;
            } else if (argument == "-h" || argument == "--help") {
                return HelpRequest{};
            } else if (argument == "--screenshot" || argument.rfind("--screenshot=", 0) == 0) {
                std::string value;
                if (argument == "--screenshot") {
                    if (i + 1 == arguments.size()) return UsageError{"--screenshot needs a FILE"};
                    value = arguments[++i];
                } else {
                    value = argument.substr(std::string("--screenshot=").size());
                }
                if (value.empty()) return UsageError{"--screenshot needs a FILE"};
                options.screenshot = std::filesystem::path(value);
            } else {
                return UsageError{"unknown option: " + argument};
            }
            continue;
        }
        auto file = fileOperand(argument);
        if (auto* error = std::get_if<UsageError>(&file)) return *error;
        options.files.push_back(std::get<std::filesystem::path>(std::move(file)));
    }
    if (options.files.empty()) return UsageError{"no FILE to share"};
    return options;
}

std::string helpText() {
    return R"(Usage: zuvo-share [--screenshot PICTURE] [--] FILE...

Opens the share window for the FILEs: pick the devices that Zuvo has paired and press Send to
queue the files for each of them, or Cancel. A FILE is a path or a file:// URL, as a file
manager passes them.

Options:
  --screenshot PICTURE  draw the window without showing it, once the files are counted, save
                        it as a PNG picture in PICTURE and exit; nothing is sent
  -h, --help            show this help and exit
  --                    treat every later argument as a FILE

Exit status: 0 when the files were queued (or the picture saved), 1 when the window was
cancelled or closed, 2 for a usage error or a picture that could not be saved. Without a
display (neither DISPLAY nor WAYLAND_DISPLAY set), zuvo-share says so, saves a picture of the
window in a temporary file instead and exits with 1.

The devices and the queue live in Zuvo's store, under $XDG_DATA_HOME/group-containers/
(~/.local/share when XDG_DATA_HOME is unset).
)";
}

}  // namespace zuvo::share_app
