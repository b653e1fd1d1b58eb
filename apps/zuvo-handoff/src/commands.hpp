#pragma once

#include <functional>
#include <istream>
#include <ostream>

#include "command_line.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::cli {

// What a command works with. `store` is called only once the command line is known to be right,
// so a mistake in it is reported before the store is looked for.
struct CommandContext {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    std::function<Timestamp()> now;
    std::function<HandoffStore()> store;
};

// Each runs one command and returns the exit status; a failed operation throws its failure.
int runCommand(const DevicesArguments& arguments, CommandContext& context);
int runCommand(const DevicesSetArguments& arguments, CommandContext& context);
int runCommand(const SendArguments& arguments, CommandContext& context);
int runCommand(const TakeArguments& arguments, CommandContext& context);
int runCommand(const ClaimedArguments& arguments, CommandContext& context);
int runCommand(const ReleaseArguments& arguments, CommandContext& context);
int runCommand(const RenewArguments& arguments, CommandContext& context);
int runCommand(const ExportArguments& arguments, CommandContext& context);
int runCommand(const FinishArguments& arguments, CommandContext& context);
int runCommand(const PurgeArguments& arguments, CommandContext& context);
int runCommand(const StatusArguments& arguments, CommandContext& context);

}  // namespace zuvo::cli
