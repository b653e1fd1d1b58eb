/*
 * Parses the command line, then either prints the text the parser hands back or passes the
 * command's arguments to the runCommand overload for their type. The context carries the streams,
 * the clock and a callback that opens the store, so a command that never calls it needs no store
 * directory. Exceptions become messages and exit statuses in one outer function, so a command can
 * report a failure by throwing.
 */
#include "tool.hpp"

#include <exception>
#include <stdexcept>

#include "command_line.hpp"
#include "commands.hpp"
#include "printable.hpp"
#include "usage_error.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"
#include "zuvo/platform/quotation.hpp"

namespace zuvo::cli {
namespace {

// --store DIR as given, else the container of --group ID or of the build's group.
HandoffStore openStore(const Invocation& invocation) {
    if (invocation.store) return HandoffStore(*invocation.store);
    const std::string group = invocation.group.value_or(platform::defaultAppGroupIdentifier());
    auto container = platform::containerURL(group);
    if (!container) {
        throw std::runtime_error(
            "Couldn't find the container of the application group " + quotedName(group) +
            ": the group must be a single name and a home directory must be known (HOME or "
            "XDG_DATA_HOME); name the store with --store DIR instead");
    }
    return HandoffStore(*container);
}

int runChecked(std::span<const std::string> words, std::istream& in, std::ostream& out,
               std::ostream& err, const std::function<Timestamp()>& now) {
    auto parsed = parseCommandLine(words);
    if (auto* information = std::get_if<Information>(&parsed)) {
        out << information->text;
        return 0;
    }
    const Invocation& invocation = std::get<Invocation>(parsed);
    // The callback refers to `invocation`, which lives inside `parsed`, so the context must not be
    // used after this function returns.
    CommandContext context{in, out, err, now, [&invocation] { return openStore(invocation); }};
    return std::visit([&](const auto& arguments) { return runCommand(arguments, context); },
                      invocation.command);
}

}  // namespace

int run(std::span<const std::string> words, std::istream& in, std::ostream& out, std::ostream& err,
        const std::function<Timestamp()>& now) {
    try {
        int status = runChecked(words, in, out, err, now);
        // Buffered output can fail as late as this flush, so it comes before the stream's state is
        // tested.
        out.flush();
        // A command that ended otherwise has said why.
        if (!out && status == 0) {
            err << "zuvo-handoff: Couldn't write the output\n";
            return 1;
        }
        return status;
    } catch (const UsageError& e) {
        // UsageError is a runtime_error, so its handler must stay ahead of the general one, or a
        // wrong call would return 1 instead of 2.
        err << "zuvo-handoff: " << e.what() << '\n';
        err << "Try "
            << platform::quoted("zuvo-handoff " + (e.command().empty() ? "" : e.command() + " ") +
                                "--help")
            << ".\n";
        return 2;
    } catch (const std::exception& e) {
        // What was printed before the failure goes out ahead of the message.
        out.flush();
        // The store writes its sentences with typographic quotation marks.
        err << "zuvo-handoff: " << platform::withLocaleQuotes(e.what()) << '\n';
        return 1;
    }
}

}  // namespace zuvo::cli
