#pragma once

// The help texts of zuvo-handoff and its commands. They are ASCII, so that help2man reads them
// in any locale.

#include <string>

namespace zuvo::cli {

// The help of the tool or of one command.
struct CommandHelp {
    std::string usage;        // the whole usage text, one line per form
    std::string summary;      // the command's line in its parent's list of commands
    std::string description;  // what it does, after the usage
};

CommandHelp toolHelp();
// The notes that end the tool's help: where the store is, and the exit statuses.
std::string toolNotes();

// "devices", and "devices set".
CommandHelp devicesHelp();
CommandHelp devicesSetHelp();
CommandHelp sendHelp();
CommandHelp takeHelp();
CommandHelp claimedHelp();
CommandHelp releaseHelp();
CommandHelp renewHelp();
CommandHelp exportHelp();
CommandHelp finishHelp();
CommandHelp purgeHelp();
CommandHelp statusHelp();
CommandHelp helpHelp();

}  // namespace zuvo::cli
