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
};
struct HelpRequest {};
struct UsageError {
    std::string message;
};

// Reads the arguments after the program name. A FILE is a path (made absolute against the
// working directory) or a file:// URL naming a local file; "--" ends the options, so later
// arguments are files even when they start with "-".
std::variant<Options, HelpRequest, UsageError> parseArguments(
    const std::vector<std::string>& arguments);

// The text that --help prints.
std::string helpText();

}  // namespace zuvo::share_app
