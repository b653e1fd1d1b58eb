/*
 * Turns the words of a command line into an Invocation, which holds the choice of store and the
 * arguments of one command, or into text to print for help and version requests. A Parser declares
 * the commands to CLI11, which fills the Parser's Values while it parses words that were first
 * rewritten into a form it reads as meant. Values are checked as text during the parse; numbers
 * and times are converted afterwards, when the arguments of the parsed command are put together.
 * Mistakes found at either stage leave as UsageError, naming the command whose help explains the
 * right form.
 */
#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "help_formatter.hpp"
#include "help_texts.hpp"
#include "printable.hpp"
#include "usage_error.hpp"
#include "value_checks.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo::cli {
namespace {

// A check of an option's value, as CLI11 runs it.
CLI::Validator validator(Check check) {
    // CLI11 takes an empty result as "accepted" and any other text as the error message. The empty
    // second argument gives the validator no description of its own.
    return CLI::Validator([check = std::move(check)](std::string& value) { return check(value); },
                          "");
}

// Formatter and help flag are set after the command is added, since a new subcommand starts with
// those of its parent. `help` is taken by value because its strings are moved on.
CLI::App* addCommand(CLI::App& parent, const std::string& name, CommandHelp help) {
    CLI::App* command = parent.add_subcommand(name, std::move(help.description));
    command->formatter(
        std::make_shared<HelpFormatter>(std::move(help.usage), std::move(help.summary)));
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
    // Whether `text` and `filesFrom` were given can't be seen from these strings; chosen() asks
    // CLI11 for that and sets the optional arguments accordingly.
    std::string text;
    std::string filesFrom;
    bool wait = false;
    // Kept as text, like `max`, `olderThan` and `now`, because the checks work on text; chosen()
    // converts them.
    std::string timeout;
    std::string max;
    std::string takeConsumer;
    ClaimedArguments claimed;
    ReleaseArguments release;
    RenewArguments renew;
    ExportArguments exportJob;
    FinishArguments finish;
    std::string olderThan;
    std::string now;
    bool takenOnly = false;
    StatusArguments status;
    std::vector<std::string> helpTopic;
};

// CLI11 keeps references to the members of `values`, and the pointers lead to commands that `app`
// owns, so a Parser has to stay in place from its construction until its results are read.
struct Parser {
    CLI::App app{"", "zuvo-handoff"};
    CLI::App* devices = nullptr;
    CLI::App* devicesSet = nullptr;
    CLI::App* send = nullptr;
    CLI::App* take = nullptr;
    CLI::App* claimed = nullptr;
    CLI::App* release = nullptr;
    CLI::App* renew = nullptr;
    CLI::App* exportJob = nullptr;
    CLI::App* finish = nullptr;
    CLI::App* purge = nullptr;
    CLI::App* status = nullptr;
    CLI::App* help = nullptr;
    Values values;

    Parser();
    // Meaningful only after a parse that succeeded. Throws UsageError for combinations that the
    // declared rules let through.
    CommandArguments chosen() const;
    // The help that `help COMMAND...` asks for.
    std::string helpOnTopic() const;
};

Parser::Parser() {
    CommandHelp tool = toolHelp();
    app.formatter(std::make_shared<HelpFormatter>(std::move(tool.usage), ""));
    app.description(std::move(tool.description));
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
    // No command at all is let through here, so that chosen() can report it in the tool's own
    // words.
    app.require_subcommand(0, 1);

    devices = addCommand(app, "devices", devicesHelp());
    // `devices` is complete without `set`, so its subcommand is optional.
    devices->require_subcommand(0, 1);

    devicesSet = addCommand(*devices, "set", devicesSetHelp());
    devicesSet->add_option("FILE", values.devicesSet.source)->required();

    send = addCommand(app, "send", sendHelp());
    // Without allow_extra_args(false), an option that fills a vector would go on taking words: in
    // `send --to ID a.txt`, the file would become a second device. Each --to takes one word, and
    // more devices need more --to.
    send->add_option("--to", values.send.to, "the device the job is for; once for each device")
        ->type_name("ID")
        ->allow_extra_args(false)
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
    // Text can't be combined with files from either source, but FILE and --files-from can be used
    // together.
    text->excludes(files)->excludes(filesFrom);

    take = addCommand(app, "take", takeHelp());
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
    take->add_option("--consumer", values.takeConsumer, "name the consumer that claims the jobs")
        ->type_name("NAME")
        ->check(validator(consumerName));

    claimed = addCommand(app, "claimed", claimedHelp());
    claimed->add_option("--consumer", values.claimed.consumer, "the consumer whose claims to print")
        ->type_name("NAME")
        ->required()
        ->check(validator(consumerName));

    release = addCommand(app, "release", releaseHelp());
    // Names and --consumer exclude each other, and neither can be marked required, as the other
    // would do. That at least one is given is checked in chosen().
    auto* released = release->add_option("NAME", values.release.names)->check(validator(jobName));
    release
        ->add_option("--consumer", values.release.consumer,
                     "give back every claim handed out to the consumer NAME")
        ->type_name("NAME")
        ->check(validator(consumerName))
        ->excludes(released);

    renew = addCommand(app, "renew", renewHelp());
    renew->add_option("NAME", values.renew.names)->required()->check(validator(jobName));

    exportJob = addCommand(app, "export", exportHelp());
    exportJob->add_option("NAME", values.exportJob.name)->required()->check(validator(jobName));
    exportJob->add_option("DIR", values.exportJob.into)->required()->check(validator(directory));

    finish = addCommand(app, "finish", finishHelp());
    finish->add_option("NAME", values.finish.jobIds)->required()->check(validator(jobName));

    purge = addCommand(app, "purge", purgeHelp());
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

    status = addCommand(app, "status", statusHelp());
    status->add_flag("--json", values.status.json, "print JSON objects, one per line");

    help = addCommand(app, "help", helpHelp());
    help->add_option("COMMAND", values.helpTopic);

    // Set last, as commands take these over from the tool when they are added.
    app.footer(toolNotes());
    // Words the tool does not know are reported in its own terms, by parseCommandLine.
    app.allow_extras();
}

// Commands whose arguments CLI11 filled in completely are returned as they are; send, take and
// purge still need optional values set or text converted.
CommandArguments Parser::chosen() const {
    // `devices set` marks both commands as parsed, so the inner one has to be asked first;
    // otherwise it would pass for plain `devices`.
    if (devicesSet->parsed()) return values.devicesSet;
    if (devices->parsed()) return DevicesArguments{};
    if (send->parsed()) {
        SendArguments arguments = values.send;
        // Asked by count and not by content, so that an option left out stays unset and isn't
        // mistaken for one with an empty value.
        if (send->count("--text") > 0) arguments.text = values.text;
        if (send->count("--files-from") > 0) arguments.filesFrom = values.filesFrom;
        if (!arguments.text && !arguments.filesFrom && arguments.files.empty()) {
            throw UsageError("send needs FILE..., --files-from LIST or --text TEXT", "send");
        }
        // A device named twice (in any Unicode spelling) gets one job.
        std::vector<std::string> devices;
        // Keeps the first spelling of each device and the order given: --to A --to B --to A leaves
        // A, B. The ids can be moved out because `arguments` is a copy.
        for (auto& device : arguments.to) {
            if (std::none_of(devices.begin(), devices.end(),
                             [&](const std::string& d) { return textEqual(d, device); })) {
                devices.push_back(std::move(device));
            }
        }
        arguments.to = std::move(devices);
        return arguments;
    }
    if (take->parsed()) {
        TakeArguments arguments;
        arguments.wait = values.wait;
        // Without --timeout or --max these stay unset, which differs from any number the user
        // could give.
        if (take->count("--timeout") > 0) arguments.timeout = parseSeconds(values.timeout);
        if (take->count("--max") > 0) arguments.max = parseCount(values.max);
        arguments.consumer = values.takeConsumer;
        return arguments;
    }
    if (claimed->parsed()) return values.claimed;
    if (release->parsed()) {
        // Names together with a consumer were refused during the parse; what is left to refuse is
        // neither of them.
        if (values.release.names.empty() && values.release.consumer.empty()) {
            throw UsageError("release needs NAME... or --consumer NAME", "release");
        }
        return values.release;
    }
    if (renew->parsed()) return values.renew;
    if (exportJob->parsed()) return values.exportJob;
    if (finish->parsed()) return values.finish;
    if (purge->parsed()) {
        PurgeArguments arguments;
        arguments.takenOnly = values.takenOnly;
        // Dereferenced without a test: the option is required and its text has passed
        // `finiteSeconds`. That check must therefore never accept text that parseSeconds can't
        // convert.
        arguments.olderThan = *parseSeconds(values.olderThan);
        if (purge->count("--now") > 0) arguments.now = parseTimestamp(values.now);
        return arguments;
    }
    if (status->parsed()) return values.status;
    // Names no command, so the help of the tool as a whole is the one that applies.
    throw UsageError("no command given");
}

// Goes down one level for each word: `help devices set` leads from the tool to `devices` and on to
// `set`. Without words it stays at the tool and describes that.
std::string Parser::helpOnTopic() const {
    const CLI::App* topic = &app;
    for (const std::string& word : values.helpTopic) {
        const CLI::App* inner = nullptr;
        // With an empty filter, get_subcommands gives all the declared commands; without an
        // argument it would give only those parsed, which here is `help` itself.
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
    // Here get_subcommands() gives the parsed commands only. No level allows more than one, so the
    // first is the one to follow.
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
    // Searches from the inside out, so an option of the command itself comes before one of the
    // same name further out. A name that isn't an option, such as the first word of some other
    // message, ends with two null pointers.
    for (const CLI::App* app = &command; app; app = app->get_parent()) {
        if (const CLI::Option* option = app->get_option_no_throw(name)) return {option, app};
    }
    return {nullptr, nullptr};
}

// The option that CLI11's message begins with ("--to: ...", "--store excludes --group").
std::string leadingName(const std::string& message) {
    // Cuts at the first colon or space, whichever comes first; a message with neither is returned
    // whole.
    return message.substr(0, message.find_first_of(": "));
}

// The command as its help names it: "devices set"; empty for the tool itself.
std::string commandName(const CLI::App* command) {
    std::string name;
    // Puts each outer name in front: "set", then "devices set". The loop ends at the app without a
    // parent, which keeps the tool's own name out.
    for (; command && command->get_parent(); command = command->get_parent()) {
        name = command->get_name() + (name.empty() ? "" : " ") + name;
    }
    return name;
}

// CLI11's account of a mistake, in the tool's words where they say it better.
std::string describe(const CLI::ParseError& error, const CLI::App& command) {
    const std::string what = error.what();
    // Reports the first word that the command couldn't place. A lone "-" counts as an argument,
    // not as an option.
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
        // CLI11 uses this one error both for too many values and for too few, and the number of
        // values collected tells them apart: `--max 1 --max 2` has two and was repeated, while a
        // last word `--max` has none.
        const std::string name = leadingName(what);
        const CLI::Option* option = findOption(command, name).first;
        if (option && option->count() > 1) return name + " given more than once";
        if (option) return name + " needs a value";
    }
    return what;
}

// The long options of `app` and its commands that take a value.
void collectValueOptions(const CLI::App& app, std::set<std::string>& names) {
    // Flags have a type size of 0 and are left out, as are positional arguments. CLI11 stores long
    // names without dashes, so these are put back to match the words as typed. The names of all
    // commands go into one set, so a long name that takes a value in one command must not be a
    // flag in another.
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
        // Everything from here on is positional and is passed on unread, even a word such as
        // "--to=".
        if (word == "--") {
            result.insert(result.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                          words.end());
            break;
        }
        // The value is copied without being looked at, so in `--text --to=` the second word stays
        // the text, and in `--text --` the dashes don't end the options. An option that comes last
        // is passed on alone.
        if (valueOptions.contains(word)) {  // its value is the next word, whatever it is
            result.push_back(word);
            if (i + 1 < words.size()) result.push_back(words[++i]);
            continue;
        }
        // Only an empty value needs the split; "--to=ID" goes through unchanged.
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
    // The parser has to be set up first, as the options that take a value are read from its
    // declarations.
    std::vector<std::string> reversed = wordsForParsing(words, parser.app);
    try {
        // Requests for help and version leave the parse as exceptions too, of types derived from
        // ParseError, so their handlers have to stand before the general one.
        parser.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Information{parser.app.help()};
    } catch (const CLI::CallForVersion& version) {
        return Information{std::string(version.what()) + "\n"};
    } catch (const CLI::ParseError& error) {
        const CLI::App* command = innermostCommand(parser.app);
        // The help that explains it: that of the command whose option the message is about.
        const CLI::App* owner = findOption(*command, leadingName(error.what())).second;
        // For a bad --store after `send`, the owner is the tool, so the error points to the tool's
        // help and not to that of send. Messages that don't begin with a known option go to the
        // innermost command.
        throw UsageError(describe(error, *command), commandName(owner ? owner : command));
    }

    // These are words that the tool itself couldn't place, which its allow_extras() let through;
    // they are reported before a command is run or described.
    if (auto extras = parser.app.remaining(); !extras.empty()) {
        const std::string& word = extras.front();
        if (word.size() > 1 && word.front() == '-')
            throw UsageError("unknown option " + quotedName(word));
        throw UsageError("unknown command " + quotedName(word));
    }
    // Has to come before chosen(), which knows no `help` and would report that no command was
    // given.
    if (parser.help->parsed()) return Information{parser.helpOnTopic()};
    // Keeps an option left out (nullopt) apart from one that was given, whatever its value.
    auto given = [&](const char* option, const std::string& value) {
        return parser.app.count(option) > 0 ? std::optional(value) : std::nullopt;
    };
    return Invocation{given("--store", parser.values.store), given("--group", parser.values.group),
                      parser.chosen()};
}

}  // namespace zuvo::cli
