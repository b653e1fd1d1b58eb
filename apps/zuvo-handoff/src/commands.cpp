#include "commands.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "arguments.hpp"
#include "help.hpp"
#include "status.hpp"
#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo::cli {
namespace {

// Parses the command's options; prints its help and returns nullopt for --help.
std::optional<ParsedArguments> parseCommand(std::span<const std::string> args,
                                            std::span<const OptionSpec> options,
                                            const std::string& command, CommandContext& context) {
    ParsedArguments parsed = parseArguments(args, options, command);
    if (parsed.help) {
        context.out << helpText(command);
        return std::nullopt;
    }
    return parsed;
}

void requireNoPositionals(const ParsedArguments& parsed, const std::string& command) {
    if (!parsed.positionals.empty()) {
        throw UsageError("unexpected argument '" + parsed.positionals.front() + "'", command);
    }
}

// The JSON library's message without its "[json.exception...] " tag.
std::string jsonReason(const std::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

std::string readInput(const std::string& source, std::istream& in) {
    if (source != "-") return systemFileSystem()->readFile(source);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("Couldn't read the device list from standard input");
    return bytes;
}

void runDevicesSet(std::span<const std::string> args, CommandContext& context) {
    const std::string command = "devices set";
    auto parsed = parseCommand(args, {}, command, context);
    if (!parsed) return;
    if (parsed->positionals.size() != 1) {
        throw UsageError(parsed->positionals.empty() ? "devices set needs a FILE, or - for "
                                                       "standard input"
                                                     : "devices set takes one FILE",
                         command);
    }
    const std::string& source = parsed->positionals.front();
    const std::string bytes = readInput(source, context.in);
    std::vector<HandoffDevice> devices;
    try {
        devices = decodeDevices(bytes);
    } catch (const std::exception& e) {
        const std::string name = source == "-" ? "standard input" : "“" + source + "”";
        throw std::runtime_error("The device list in " + name +
                                 " is not a JSON array of devices: " + jsonReason(e) +
                                 "; the device list was left as it was");
    }
    context.store().writeDevices(devices);
}

std::optional<double> parseSeconds(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

void runDevices(std::span<const std::string> args, CommandContext& context) {
    if (!args.empty() && args.front() == "set") return runDevicesSet(args.subspan(1), context);
    auto parsed = parseCommand(args, {}, "devices", context);
    if (!parsed) return;
    requireNoPositionals(*parsed, "devices");
    context.out << encodeDevices(context.store().readDevices()) << '\n';
}

void runSend(std::span<const std::string> args, CommandContext& context) {
    const std::string command = "send";
    static const OptionSpec options[] = {{"--to", true}, {"--text", true}};
    auto parsed = parseCommand(args, options, command, context);
    if (!parsed) return;
    auto to = parsed->value("--to");
    auto text = parsed->value("--text");
    if (!to) throw UsageError("send needs --to ID, the device the job is for", command);
    if (text && !parsed->positionals.empty()) {
        throw UsageError("send takes either FILE... or --text TEXT, not both", command);
    }
    if (!text && parsed->positionals.empty()) {
        throw UsageError("send needs FILE... or --text TEXT", command);
    }

    HandoffStore store = context.store();
    HandoffJob job = [&] {
        if (text) return store.submit(*text, *to);
        std::vector<std::filesystem::path> urls(parsed->positionals.begin(),
                                                parsed->positionals.end());
        return store.submit(urls, *to);
    }();
    context.out << job.id << '\n';
}

void runTake(std::span<const std::string> args, CommandContext& context) {
    auto parsed = parseCommand(args, {}, "take", context);
    if (!parsed) return;
    requireNoPositionals(*parsed, "take");
    for (const auto& taken : context.store().takePending()) {
        nlohmann::json urls = nlohmann::json::array();
        for (const auto& url : taken.urls) urls.push_back(url.native());
        // A path that is not valid UTF-8 cannot be a JSON string; the job is claimed already,
        // so it is printed with U+FFFD in place of each invalid sequence rather than lost.
        context.out << "{\"job\":" << encodeJob(taken.job) << ",\"urls\":"
                    << urls.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "}\n";
    }
}

void runFinish(std::span<const std::string> args, CommandContext& context) {
    auto parsed = parseCommand(args, {}, "finish", context);
    if (!parsed) return;
    if (parsed->positionals.empty()) throw UsageError("finish needs a JOB_ID", "finish");
    HandoffStore store = context.store();
    for (const auto& jobId : parsed->positionals) store.finish(jobId);
}

void runPurge(std::span<const std::string> args, CommandContext& context) {
    const std::string command = "purge";
    static const OptionSpec options[] = {{"--older-than", true}, {"--now", true}};
    auto parsed = parseCommand(args, options, command, context);
    if (!parsed) return;
    requireNoPositionals(*parsed, command);
    auto olderThanText = parsed->value("--older-than");
    if (!olderThanText) throw UsageError("purge needs --older-than SECONDS", command);
    auto olderThan = parseSeconds(*olderThanText);
    if (!olderThan) {
        throw UsageError(
            "--older-than needs a finite number of seconds, not '" + *olderThanText + "'", command);
    }
    Timestamp now;
    if (auto nowText = parsed->value("--now")) {
        auto parsedNow = parseTimestamp(*nowText);
        if (!parsedNow) {
            throw UsageError(
                "--now needs a time of the form YYYY-MM-DDThh:mm:ssZ, not '" + *nowText + "'",
                command);
        }
        now = *parsedNow;
    } else {
        now = context.now();
    }
    context.store().purge(*olderThan, now);
}

void runStatus(std::span<const std::string> args, CommandContext& context) {
    auto parsed = parseCommand(args, {}, "status", context);
    if (!parsed) return;
    requireNoPositionals(*parsed, "status");
    HandoffStore store = context.store();
    auto entries = inspectInbox(store.root(), *systemFileSystem());
    printInboxStatus(entries, context.now(), context.out);
}

}  // namespace zuvo::cli
