#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::cli {

// What a command works with. `store` is called only once the command's arguments are known to
// be right, so a mistake in them is reported before the store is looked for.
struct CommandContext {
    std::istream& in;
    std::ostream& out;
    std::function<Timestamp()> now;
    std::function<HandoffStore()> store;
};

// Each runs one command on the words after its name. Wrong arguments throw UsageError; a failed
// operation throws its failure.
void runDevices(std::span<const std::string> args, CommandContext& context);
void runSend(std::span<const std::string> args, CommandContext& context);
void runTake(std::span<const std::string> args, CommandContext& context);
void runFinish(std::span<const std::string> args, CommandContext& context);
void runPurge(std::span<const std::string> args, CommandContext& context);
void runStatus(std::span<const std::string> args, CommandContext& context);

}  // namespace zuvo::cli
