#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <set>

#include "help_formatter.hpp"
#include "printable.hpp"
#include "usage_error.hpp"
#include "value_checks.hpp"
#include "zuvo/platform/app_group.hpp"

namespace zuvo::cli {
namespace {

// Why finish and purge may refuse a store, in their help.
constexpr std::string_view storeRule =
    "Refused, with exit status 2 and nothing removed, under a folder that doesn't\n"
    "look like a store: one with no devices.json and no inbox entry of the store's\n"
    "making (a job id, a staging or withdrawn folder, a folder holding job.json),\n"
    "while its inbox holds anything.";

CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& usage,
                     const std::string& summary, const std::string& description) {
    CLI::App* command = parent.add_subcommand(name, description);
    command->formatter(std::make_shared<HelpFormatter>(usage, summary));
    command->group("Commands");
    command->set_help_flag("-h,--help", "print this help");
    return command;
}

// The options and arguments that CLI11 fills in while parsing.
struct Values {
    std::string store;
    std::string group;
    DevicesSetArguments devicesSet;
    SendArguments send;
    std::string text;
    std::string filesFrom;
    bool wait = false;
    std::string timeout;
    std::string max;
    ReleaseArguments release;
    FinishArguments finish;
    std::string olderThan;
    std::string now;
    bool takenOnly = false;
    StatusArguments status;
    std::vector<std::string> helpTopic;
};

struct Parser {
    CLI::App app{"", "zuvo-handoff"};
    CLI::App* devices = nullptr;
    CLI::App* devicesSet = nullptr;
    CLI::App* send = nullptr;
    CLI::App* take = nullptr;
    CLI::App* release = nullptr;
    CLI::App* finish = nullptr;
    CLI::App* purge = nullptr;
    CLI::App* status = nullptr;
    CLI::App* help = nullptr;
    Values values;

    Parser();
    CommandArguments chosen() const;
    // The help that `help COMMAND...` asks for.
    std::string helpOnTopic() const;
};

Parser::Parser() {
    app.formatter(std::make_shared<HelpFormatter>(
        "Usage: zuvo-handoff [--store DIR | --group ID] COMMAND [ARGUMENTS]", ""));
    app.description(
        "Works on the hand-off store that the share window fills and the companion\n"
        "application empties: the paired devices and the inbox of queued jobs.");
    app.set_help_flag("-h,--help",
                      "print this help; 'zuvo-handoff help COMMAND'\n"
                      "describes a command");
    app.set_version_flag("--version", "zuvo-handoff " ZUVO_VERSION, "print the version");
    auto* store = app.add_option("--store", values.store, "use the store whose root is DIR")
                      ->type_name("DIR")
                      ->check(validator(directory));
    auto* group =
        app.add_option("--group", values.group, "use the container of the application group ID")
            ->type_name("ID");
    store->excludes(group);
    app.require_subcommand(0, 1);

    devices =
        addCommand(app, "devices",
                   "Usage: zuvo-handoff devices\n"
                   "       zuvo-handoff devices set FILE|-",
                   "print the device list; 'devices set' replaces it",
                   "Prints the device list as one JSON array, in the store's form, followed by a\n"
                   "newline. A missing or damaged list prints as [].\n"
                   "\n"
                   "'devices set' replaces the list; see 'zuvo-handoff devices set --help'.");
    devices->require_subcommand(0, 1);

    devicesSet = addCommand(
        *devices, "set", "Usage: zuvo-handoff devices set FILE|-",
        "replace the device list with a JSON array",
        "Replaces the device list with the JSON array in FILE (a file, or a pipe as\n"
        "<(...) gives), or on standard input for -. Each element is an object with\n"
        "\"id\" and \"name\" (strings), \"connected\" (true or false) and an optional\n"
        "\"favorite\" (true, false or null); other keys are dropped. Input that is not\n"
        "such an array is rejected and the list stays as it was; so is a list that\n"
        "names one id twice (the same characters in another Unicode spelling count as\n"
        "the same id), with exit status 2. The store's root is created when missing;\n"
        "the list is replaced atomically. Prints nothing.\n"
        "\n"
        "Example: "
        "[{\"id\":\"phone\",\"name\":\"Phone\",\"connected\":true,\"favorite\":true}]");
    devicesSet->add_option("FILE", values.devicesSet.source)->required();

    send = addCommand(
        app, "send",
        "Usage: zuvo-handoff send --to ID FILE...\n"
        "       zuvo-handoff send --to ID --files-from LIST [-0] [FILE...]\n"
        "       zuvo-handoff send --to ID --text TEXT",
        "queue files or a text for a device; prints the job id",
        "Queues one job for the device ID: a copy of each FILE and of each file named in\n"
        "LIST (at most 100 in all), or the TEXT (not empty). The device need not be in\n"
        "the device list. Prints the job's id. When the job was queued but its id\n"
        "could not be written (the disk is full, the reader has gone), the id is named\n"
        "on standard error and the exit status is 3: sending again would queue it twice.\n"
        "A file that changes while it is being copied fails the send, and nothing is\n"
        "queued: send it once it is written. The copies are the user's alone.\n"
        "\n"
        "LIST is a file (or a pipe as <(...) gives, or /dev/null), or - for standard\n"
        "input, with one name per line, or with -0 one name per NUL-terminated entry\n"
        "(as 'find -print0' writes them), for names that hold line breaks. Empty\n"
        "entries are skipped. Use -- before file names that begin with -, or name them\n"
        "in LIST.");
    send->add_option("--to", values.send.to, "the device the job is for")
        ->type_name("ID")
        ->required()
        ->check(validator(singleLineName("device id")));
    auto* text = send->add_option("--text", values.text, "queue TEXT instead of files")
                     ->type_name("TEXT")
                     ->check(validator(textToSend));
    auto* filesFrom =
        send->add_option("--files-from", values.filesFrom, "also send the files named in LIST")
            ->type_name("LIST");
    send->add_flag("-0,--null", values.send.nullSeparated,
                   "LIST's names end with NUL instead of a line break")
        ->needs(filesFrom);
    auto* files = send->add_option("FILE", values.send.files);
    text->excludes(files)->excludes(filesFrom);

    take = addCommand(
        app, "take", "Usage: zuvo-handoff take [--max N] [--wait [--timeout SECONDS]]",
        "claim pending jobs; prints one JSON line per job",
        "Claims the pending jobs in ascending order of name (not the order they were\n"
        "sent in) and prints one JSON object per line:\n"
        "  {\"job\":<the job record>,\"urls\":[<absolute path of each file>],\n"
        "   \"name\":<the job's name in the inbox>}\n"
        "Prints nothing when no job is pending. A claimed job is not taken again; remove\n"
        "it with 'finish NAME' once it is delivered, or give it back with 'release NAME'.\n"
        "A job whose files lie outside its directory is deleted instead. Each entry\n"
        "passed over (no job record that can be read, a file missing or not a regular\n"
        "file, a symbolic link) or deleted is named on standard error, once.\n"
        "\n"
        "Jobs are claimed in batches; a batch's claims are on disk before its lines are\n"
        "written, all in one write. When a line cannot be written whole (the disk is\n"
        "full, the reader has gone), that job and the rest of its batch stay pending,\n"
        "nothing more is claimed, and the exit status is 1. So it is when a job cannot\n"
        "be claimed (a read-only disk, say): it is not printed, it stays pending, and\n"
        "the reason is named on standard error.");
    take->add_option("--max", values.max, "claim at most N jobs")
        ->type_name("N")
        ->check(validator(positiveCount));
    auto* wait = take->add_flag("--wait", values.wait,
                                "when no job is pending, wait until one is published");
    take->add_option("--timeout", values.timeout,
                     "stop waiting after SECONDS; the exit status is then 1")
        ->type_name("SECONDS")
        ->check(validator(nonNegativeSeconds))
        ->needs(wait);

    release = addCommand(
        app, "release", "Usage: zuvo-handoff release NAME...",
        "give claims back, so that the jobs are taken again",
        "Gives back the claim on each job, named as 'take' prints it (\"name\"), so that\n"
        "the next take hands the job out again: for a delivery that failed. A job that\n"
        "was not taken stays pending, and is named on standard error. A name without a\n"
        "job, or a claim that cannot be given back, is named on standard error and the\n"
        "exit status is 1. Prints nothing on standard output.");
    release->add_option("NAME", values.release.names)
        ->required()
        ->check(validator(singleLineName("job name")));

    finish = addCommand(
        app, "finish", "Usage: zuvo-handoff finish NAME...", "remove delivered jobs",
        "Removes each job, taken or not, named as 'take' prints it (\"name\"; the job's\n"
        "id for every job that 'send' or the share window queued). A name that names\n"
        "no job is reported on standard error; the exit status stays 0, as the job is\n"
        "gone either way. A job that cannot be removed is named on standard error, with\n"
        "the reason, and the exit status is 1. Prints nothing on standard output.\n"
        "\n" +
            std::string(storeRule));
    finish->add_option("NAME", values.finish.jobIds)
        ->required()
        ->check(validator(singleLineName("job name")));

    purge = addCommand(
        app, "purge", "Usage: zuvo-handoff purge --older-than SECONDS [--now TIME]",
        "remove inbox entries unchanged for a given time",
        "Removes every inbox entry (job, staging directory or stray file) whose own\n"
        "modification date lies more than SECONDS before TIME. An entry exactly SECONDS\n"
        "old stays, and so does a staging directory that a live 'send' is filling.\n"
        "With --taken-only, only jobs that were taken and never finished go, and what\n"
        "is left of removals cut short. Each entry that cannot be removed is named on\n"
        "standard error, with the reason, and the exit status is 1. Prints nothing on\n"
        "standard output.\n"
        "\n" +
            std::string(storeRule));
    purge
        ->add_option("--older-than", values.olderThan,
                     "a finite number, may be fractional or negative (a\n"
                     "negative one also removes entries dated after TIME)")
        ->type_name("SECONDS")
        ->required()
        ->check(validator(finiteSeconds));
    purge
        ->add_option("--now", values.now, "YYYY-MM-DDThh:mm:ssZ, in UTC; default: the current time")
        ->type_name("TIME")
        ->check(validator(timestamp));
    purge->add_flag("--taken-only", values.takenOnly,
                    "remove only jobs that were taken and never finished");

    status = addCommand(
        app, "status", "Usage: zuvo-handoff status [--json]",
        "list the inbox without claiming anything",
        "Lists the inbox, one line per entry in ascending order of name, without claiming\n"
        "or changing anything:\n"
        "  NAME  STATE  AGE  [DEVICE  FILES]\n"
        "STATE is staging (still being written, or being removed), pending (waiting to\n"
        "be taken), taken (claimed, not finished yet), unreadable (no job record that\n"
        "can be read, a file of the job missing or not a regular file, or no job folder\n"
        "at all) or escaping (its files lie outside its directory; 'take' deletes it).\n"
        "AGE is the time since the entry last changed, e.g. 42s, 3m05s, 2h10m, 4d01h.\n"
        "Jobs also show their device id and their number of files, or \"text\" for a\n"
        "text job. Control characters are shown as \\xNN, and a name or device id that\n"
        "holds a space, or none at all, is shown in double quotes (typographic ones\n"
        "where the locale's character set is UTF-8).\n"
        "\n"
        "With --json, each entry is one JSON object on a line of its own:\n"
        "  {\"id\":NAME,\"state\":STATE,\"age\":SECONDS,\"device\":ID,\"files\":COUNT}\n"
        "where age is in whole seconds (null when unknown), device is null and files 0\n"
        "for an entry without a job record that can be read.\n"
        "\n"
        "An inbox that is a symbolic link is never followed: the store has no inbox\n"
        "then, and 'status' says so, with exit status 1.");
    status->add_flag("--json", values.status.json, "print JSON objects, one per line");

    help = addCommand(app, "help", "Usage: zuvo-handoff help [COMMAND]", "describe a command",
                      "Prints the help of COMMAND, as 'zuvo-handoff COMMAND --help' does, or\n"
                      "without COMMAND that of zuvo-handoff. COMMAND may be two words, as in\n"
                      "'zuvo-handoff help devices set'.");
    help->add_option("COMMAND", values.helpTopic);

    // Set last, as commands take these over from the tool when they are added.
    app.footer(
        "Without --store, the store is the container of the application group ID\n"
        "(--group ID, by default \"" +
        platform::defaultAppGroupIdentifier() +
        "\"): $XDG_DATA_HOME/group-containers/ID,\n"
        "or ~/.local/share/group-containers/ID when XDG_DATA_HOME is unset.\n"
        "\n"
        "Exit status: 0 on success; 1 when an operation fails (a job that cannot be\n"
        "claimed, removed or released, a line that cannot be written, a timeout);\n"
        "2 for wrong arguments, for a device list that names a device twice, and for\n"
        "'finish' or 'purge' under a folder that doesn't look like a store; 3 when\n"
        "'send' queued its job but could not print its id.");
    // Words the tool does not know are reported in its own terms, by parseCommandLine.
    app.allow_extras();
}

CommandArguments Parser::chosen() const {
    if (devicesSet->parsed()) return values.devicesSet;
    if (devices->parsed()) return DevicesArguments{};
    if (send->parsed()) {
        SendArguments arguments = values.send;
        if (send->count("--text") > 0) arguments.text = values.text;
        if (send->count("--files-from") > 0) arguments.filesFrom = values.filesFrom;
        if (!arguments.text && !arguments.filesFrom && arguments.files.empty()) {
            throw UsageError("send needs FILE..., --files-from LIST or --text TEXT", "send");
        }
        return arguments;
    }
    if (take->parsed()) {
        TakeArguments arguments;
        arguments.wait = values.wait;
        if (take->count("--timeout") > 0) arguments.timeout = parseSeconds(values.timeout);
        if (take->count("--max") > 0) arguments.max = parseCount(values.max);
        return arguments;
    }
    if (release->parsed()) return values.release;
    if (finish->parsed()) return values.finish;
    if (purge->parsed()) {
        PurgeArguments arguments;
        arguments.takenOnly = values.takenOnly;
        arguments.olderThan = *parseSeconds(values.olderThan);
        if (purge->count("--now") > 0) arguments.now = parseTimestamp(values.now);
        return arguments;
    }
    if (status->parsed()) return values.status;
    throw UsageError("no command given");
}

std::string Parser::helpOnTopic() const {
    const CLI::App* topic = &app;
    for (const std::string& word : values.helpTopic) {
        const CLI::App* inner = nullptr;
        for (const CLI::App* command : topic->get_subcommands({})) {
            if (command->get_name() == word) inner = command;
        }
        if (!inner) throw UsageError("no command " + quotedName(word) + " to describe", "help");
        topic = inner;
    }
    // Not help(), which would describe the command that was parsed: this one.
    return topic->get_formatter()->make_help(topic, topic->get_name(), CLI::AppFormatMode::Normal);
}

// The command being parsed when parsing stopped.
const CLI::App* innermostCommand(const CLI::App& app) {
    const CLI::App* innermost = &app;
    for (auto subcommands = app.get_subcommands(); !subcommands.empty();
         subcommands = innermost->get_subcommands()) {
        innermost = subcommands.front();
    }
    return innermost;
}

// The option named `name` of `command` or of a command around it, and the command that has it.
std::pair<const CLI::Option*, const CLI::App*> findOption(const CLI::App& command,
                                                          const std::string& name) {
    for (const CLI::App* app = &command; app; app = app->get_parent()) {
        if (const CLI::Option* option = app->get_option_no_throw(name)) return {option, app};
    }
    return {nullptr, nullptr};
}

// The option that CLI11's message begins with ("--to: ...", "--store excludes --group").
std::string leadingName(const std::string& message) {
    return message.substr(0, message.find_first_of(": "));
}

// The command as its help names it: "devices set"; empty for the tool itself.
std::string commandName(const CLI::App* command) {
    std::string name;
    for (; command && command->get_parent(); command = command->get_parent()) {
        name = command->get_name() + (name.empty() ? "" : " ") + name;
    }
    return name;
}

// CLI11's account of a mistake, in the tool's words where they say it better.
std::string describe(const CLI::ParseError& error, const CLI::App& command) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const auto extras = command.remaining();
        if (!extras.empty()) {
            const std::string& word = extras.front();
            return (word.size() > 1 && word.front() == '-' ? "unknown option "
                                                           : "unexpected argument ") +
                   quotedName(word);
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        const std::string name = leadingName(what);
        const CLI::Option* option = findOption(command, name).first;
        if (option && option->count() > 1) return name + " given more than once";
        if (option) return name + " needs a value";
    }
    return what;
}

// The long options of `app` and its commands that take a value.
void collectValueOptions(const CLI::App& app, std::set<std::string>& names) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->nonpositional() && option->get_type_size() != 0) {
            for (const auto& name : option->get_lnames()) names.insert("--" + name);
        }
    }
    for (const CLI::App* command : app.get_subcommands({})) collectValueOptions(*command, names);
}

// The words for CLI11, last first. CLI11 reads "--to=" as "--to" without a value and then takes
// the next word as the value; the empty value that was meant is passed as a word of its own.
std::vector<std::string> wordsForParsing(std::span<const std::string> words, const CLI::App& app) {
    std::set<std::string> valueOptions;
    collectValueOptions(app, valueOptions);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            result.insert(result.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                          words.end());
            break;
        }
        if (valueOptions.contains(word)) {  // its value is the next word, whatever it is
            result.push_back(word);
            if (i + 1 < words.size()) result.push_back(words[++i]);
            continue;
        }
        if (word.ends_with('=') && valueOptions.contains(word.substr(0, word.size() - 1))) {
            result.push_back(word.substr(0, word.size() - 1));
            result.emplace_back();
            continue;
        }
        result.push_back(word);
    }
    std::reverse(result.begin(), result.end());
    return result;
}

}  // namespace

std::variant<Invocation, Information> parseCommandLine(std::span<const std::string> words) {
    Parser parser;
    std::vector<std::string> reversed = wordsForParsing(words, parser.app);
    try {
        parser.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Information{parser.app.help()};
    } catch (const CLI::CallForVersion& version) {
        return Information{std::string(version.what()) + "\n"};
    } catch (const CLI::ParseError& error) {
        const CLI::App* command = innermostCommand(parser.app);
        // The help that explains it: that of the command whose option the message is about.
        const CLI::App* owner = findOption(*command, leadingName(error.what())).second;
        throw UsageError(describe(error, *command), commandName(owner ? owner : command));
    }

    if (auto extras = parser.app.remaining(); !extras.empty()) {
        const std::string& word = extras.front();
        if (word.size() > 1 && word.front() == '-')
            throw UsageError("unknown option " + quotedName(word));
        throw UsageError("unknown command " + quotedName(word));
    }
    if (parser.help->parsed()) return Information{parser.helpOnTopic()};
    auto given = [&](const char* option, const std::string& value) {
        return parser.app.count(option) > 0 ? std::optional(value) : std::nullopt;
    };
    return Invocation{given("--store", parser.values.store), given("--group", parser.values.group),
                      parser.chosen()};
}

}  // namespace zuvo::cli
