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
struct VersionRequest {};

// Reads the arguments after the program name. A FILE is a path (made absolute against the
// working directory) or a file:// URL naming a local file; "--" ends the options, so later
// arguments are files even when they start with "-". Throws std::invalid_argument, with a
// one-line reason, for arguments that ask for nothing this program does.
std::variant<Options, HelpRequest, VersionRequest> parseArguments(
    const std::vector<std::string>& arguments);

// Refuses files that no Send could ever queue: throws std::invalid_argument naming the first
// one that does not exist, is a folder or is not a regular file. Follows links.
void checkShareable(const std::vector<std::filesystem::path>& files);

// The texts that --help and --version print.
std::string helpText();
std::string versionText();

}  // namespace zuvo::share_app
