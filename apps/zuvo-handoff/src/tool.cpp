#include "tool.hpp"

#include <exception>
#include <map>
#include <stdexcept>

#include "arguments.hpp"
#include "commands.hpp"
#include "help.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"

namespace zuvo::cli {
namespace {

using Command = void (*)(std::span<const std::string>, CommandContext&);

const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"devices", runDevices}, {"finish", runFinish}, {"purge", runPurge},
        {"send", runSend},       {"status", runStatus}, {"take", runTake},
    };
    return table;
}

// --store DIR as given, else the container of --group ID or of the build's group.
HandoffStore openStore(const ParsedArguments& global) {
    if (auto dir = global.value("--store")) return HandoffStore(*dir);
    const std::string group =
        global.value("--group").value_or(platform::defaultAppGroupIdentifier());
    auto container = platform::containerURL(group);
    if (!container) {
        throw std::runtime_error(
            "Couldn't find the container of the application group “" + group +
            "”: the group must be a single name and a home directory must be known (HOME or "
            "XDG_DATA_HOME); name the store with --store DIR instead");
    }
    return HandoffStore(*container);
}

int runChecked(std::span<const std::string> words, std::istream& in, std::ostream& out,
               const std::function<Timestamp()>& now) {
    static const OptionSpec globalOptions[] = {{"--store", true}, {"--group", true}};
    ParsedArguments global = parseArguments(words, globalOptions, "", /*stopAtPositional=*/true);
    if (global.help) {
        out << helpText("");
        return 0;
    }
    if (global.values.contains("--store") && global.values.contains("--group")) {
        throw UsageError("give either --store DIR or --group ID, not both");
    }
    if (global.value("--store") == "") throw UsageError("--store needs a directory");
    if (global.consumed == words.size()) throw UsageError("no command given");

    const std::string& name = words[global.consumed];
    auto command = commands().find(name);
    if (command == commands().end()) throw UsageError("unknown command '" + name + "'");
    CommandContext context{in, out, now, [&global] { return openStore(global); }};
    command->second(words.subspan(global.consumed + 1), context);
    return 0;
}

}  // namespace

int run(std::span<const std::string> words, std::istream& in, std::ostream& out, std::ostream& err,
        const std::function<Timestamp()>& now) {
    try {
        int status = runChecked(words, in, out, now);
        out.flush();
        if (!out) {
            err << "zuvo-handoff: Couldn't write the output\n";
            return 1;
        }
        return status;
    } catch (const UsageError& e) {
        err << "zuvo-handoff: " << e.what() << '\n';
        err << "Try 'zuvo-handoff " << (e.command().empty() ? "" : e.command() + " ")
            << "--help'.\n";
        return 2;
    } catch (const std::exception& e) {
        out.flush();
        err << "zuvo-handoff: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace zuvo::cli
