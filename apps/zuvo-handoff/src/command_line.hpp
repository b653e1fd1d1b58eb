#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::cli {

// What each command was asked to do, checked and converted.
struct DevicesArguments {};
struct DevicesSetArguments {
    std::string source;  // a file, or "-" for standard input
};
struct SendArguments {
    std::vector<std::string> to;  // the devices, each once, in the order first given
    std::optional<std::string> text;
    std::vector<std::string> files;        // FILE... as given
    std::optional<std::string> filesFrom;  // a list of further files, or "-"
    bool nullSeparated = false;            // the list's names end with NUL, not newline
};
struct TakeArguments {
    bool wait = false;
    std::optional<double> timeout;  // seconds, with wait only
    std::optional<std::size_t> max;
    std::string consumer;  // empty: none named
};
struct ClaimedArguments {
    std::string consumer;
};
struct ReleaseArguments {
    std::vector<std::string> names;
    std::string consumer;  // all of its claims, instead of names
};
struct RenewArguments {
    std::vector<std::string> names;
};
struct ExportArguments {
    std::string name;
    std::string into;
};
struct FinishArguments {
    std::vector<std::string> jobIds;
};
struct PurgeArguments {
    double olderThan = 0;
    std::optional<Timestamp> now;
    bool takenOnly = false;
};
struct StatusArguments {
    bool json = false;
};

using CommandArguments =
    std::variant<DevicesArguments, DevicesSetArguments, SendArguments, TakeArguments,
                 ClaimedArguments, ReleaseArguments, RenewArguments, ExportArguments,
                 FinishArguments, PurgeArguments, StatusArguments>;

struct Invocation {
    std::optional<std::string> store;  // --store DIR
    std::optional<std::string> group;  // --group ID
    CommandArguments command;
};

// A request for --help or --version: the text to print, ending with a newline.
struct Information {
    std::string text;
};

// Reads zuvo-handoff's command line, without the program's name. Throws UsageError for words
// that do not form a valid call.
std::variant<Invocation, Information> parseCommandLine(std::span<const std::string> words);

}  // namespace zuvo::cli
