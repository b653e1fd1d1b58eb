#include "commands.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "escaped_name.hpp"
#include "input_file.hpp"
#include "printable.hpp"
#include "status.hpp"
#include "usage_error.hpp"
#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/text.hpp"
#include "zuvo/platform/quotation.hpp"

namespace zuvo::cli {
namespace {

std::string sourceName(const std::string& source) {
    return source == "-" ? "standard input" : quotedName(source);
}

// The largest input read: a device list the store could read back, or a list of files.
constexpr std::size_t maxInputBytes = HandoffStore::maxDeviceListBytes;

// The whole of `source`: a file, a pipe or a device, or standard input for "-". More than
// maxInputBytes is refused with a sentence about `what` (capitalised) followed by `refused`.
std::string readInput(const std::string& source, std::istream& in, const std::string& what,
                      const std::string& refused = "") {
    const auto tooLarge = [&] {
        std::string sentence = what;
        sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
        return std::runtime_error(sentence + " in " + sourceName(source) + " is larger than " +
                                  std::to_string(maxInputBytes >> 20) + " MiB" + refused);
    };
    if (source != "-") {
        try {
            return readInputFile(source, maxInputBytes, "Couldn't read " + sourceName(source));
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::file_too_large) throw tooLarge();
            throw;
        }
    }
    std::string bytes;
    char chunk[65536];
    while (bytes.size() <= maxInputBytes && in.read(chunk, sizeof chunk).gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("Couldn't read " + what + " from standard input");
    if (bytes.size() > maxInputBytes) throw tooLarge();
    return bytes;
}

// The names in a list of files, each ended by `separator` (the last one need not be); empty
// entries are skipped.
std::vector<std::string> splitList(std::string_view list, char separator) {
    std::vector<std::string> names;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(separator), list.size());
        if (end > 0) names.emplace_back(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return names;
}

// Removals under a root that does not look like a store would remove files that are not the
// store's: refused, naming the folder. `names` are the entries about to be removed.
void refuseUnlessAStore(const HandoffStore& store, std::span<const std::string> names,
                        const std::string& command) {
    if (store.rootKind(names) != HandoffStore::RootKind::foreign) return;
    throw UsageError(quotedName(store.root().native()) +
                         " doesn't look like a store: it has no devices.json, and nothing in its "
                         "inbox is of the store's making; nothing was removed",
                     command);
}

// The inbox entries that `arguments` name, as take prints them: an escaped form stands for its
// bytes, and one that names nothing for an empty name, which is no entry's.
std::vector<std::string> entryNames(const std::vector<std::string>& arguments) {
    std::vector<std::string> names;
    names.reserve(arguments.size());
    for (const auto& argument : arguments) {
        names.push_back(nameFromArgument(argument).value_or(std::string()));
    }
    return names;
}

// "zuvo-handoff: Couldn't remove “x”: Read-only file system", or without the system's reason
// when there is none to give.
void reportFailure(const EntryOutcome& outcome, const std::string& name, const std::string& verb,
                   std::ostream& err) {
    err << "zuvo-handoff: "
        << (outcome.problem ? printable(outcome.problem->sentence)
                            : "Couldn't " + verb + " " + quotedName(name))
        << '\n';
}

// “a”, “a” and “b”, “a”, “b” and “c”.
std::string deviceList(std::span<const std::string> devices) {
    std::string list;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) list += i + 1 == devices.size() ? " and " : ", ";
        list += quotedName(devices[i]);
    }
    return list;
}

// The sentence of a failure that the store reported.
std::string failureSentence(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error occurred";
    }
}

}  // namespace

int runCommand(const DevicesArguments&, CommandContext& context) {
    context.out << encodeDevices(context.store().readDevices()) << '\n';
    return 0;
}

int runCommand(const DevicesSetArguments& arguments, CommandContext& context) {
    const std::string bytes = readInput(arguments.source, context.in, "the device list",
                                        "; the device list was left as it was");
    std::vector<HandoffDevice> devices;
    try {
        devices = decodeDevices(bytes);
    } catch (const HandoffError& e) {
        throw std::runtime_error("The device list in " + sourceName(arguments.source) +
                                 " is not a JSON array of devices: " + e.what() +
                                 "; the device list was left as it was");
    }
    // One id is one device: a second entry under it would get its jobs twice. The id is named
    // as its first entry spells it.
    if (const auto repeated = repeatedDeviceEntries(devices); !repeated.empty()) {
        const std::string& again = devices[repeated.front()].id;
        const auto first = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
            return textEqual(device.id, again);
        });
        context.err << "zuvo-handoff: The device list in " << sourceName(arguments.source)
                    << " names the device " << quotedName(first->id)
                    << " more than once; the device list was left as it was\n";
        return 2;
    }
    context.store().writeDevices(devices);
    return 0;
}

int runCommand(const SendArguments& arguments, CommandContext& context) {
    std::vector<std::filesystem::path> urls(arguments.files.begin(), arguments.files.end());
    if (arguments.filesFrom) {
        const std::string list =
            readInput(*arguments.filesFrom, context.in, "the list of files to send");
        for (auto& name : splitList(list, arguments.nullSeparated ? '\0' : '\n')) {
            urls.emplace_back(std::move(name));
        }
    }
    const HandoffStore store = context.store();
    const SubmitReport report = arguments.text ? store.submit(*arguments.text, arguments.to)
                                               : store.submit(urls, arguments.to);
    if (report.jobs.empty()) std::rethrow_exception(report.failure);
    // Queued: a retry would queue them twice, so a failure to print their ids is no failure to
    // send. The lines go in one write, so that sends writing to one pipe never mix their lines.
    std::string lines;
    for (const HandoffJob& job : report.jobs) lines += job.id + '\n';
    context.out << lines << std::flush;
    int status = 0;
    if (!context.out) {
        std::string ids;
        for (const HandoffJob& job : report.jobs) ids += (ids.empty() ? "" : " ") + job.id;
        const bool one = report.jobs.size() == 1;
        context.err << "zuvo-handoff: " << (one ? "The job " : "The jobs ") << ids
                    << (one ? " was queued, but its id" : " were queued, but their ids")
                    << " couldn't be written to the output\n";
        status = 3;
    }
    if (report.failure) {
        const std::span<const std::string> queued(arguments.to.data(), report.jobs.size());
        const std::span<const std::string> left(arguments.to.data() + report.jobs.size(),
                                                arguments.to.size() - report.jobs.size());
        // The store writes its sentences with typographic quotation marks.
        context.err << "zuvo-handoff: "
                    << platform::withLocaleQuotes("Nothing was queued for " + deviceList(left) +
                                                  " (only for " + deviceList(queued) +
                                                  "): " + failureSentence(report.failure))
                    << '\n';
        if (status == 0) status = 1;
    }
    return status;
}

int runCommand(const FinishArguments& arguments, CommandContext& context) {
    const HandoffStore store = context.store();
    const std::vector<std::string> names = entryNames(arguments.jobIds);
    refuseUnlessAStore(store, names, "finish");
    int status = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = arguments.jobIds[i];
        const EntryOutcome outcome = store.finish(names[i]);
        switch (outcome.status) {
            case EntryOutcome::Status::done:
            case EntryOutcome::Status::notTaken:
                break;
            case EntryOutcome::Status::absent:
                // A name that was never a job's, or a job that someone else removed: either
                // way not this finish's doing, which a script must be able to tell.
                context.err << "zuvo-handoff: No job " << quotedName(name) << " in the inbox\n";
                status = 1;
                break;
            case EntryOutcome::Status::failed:
                reportFailure(outcome, name, "remove", context.err);
                status = 1;
                break;
        }
    }
    return status;
}

int runCommand(const ReleaseArguments& arguments, CommandContext& context) {
    const HandoffStore store = context.store();
    if (!arguments.consumer.empty()) {
        const auto problems = store.releaseAll(arguments.consumer);
        for (const auto& problem : problems) {
            context.err << "zuvo-handoff: " << printable(problem.sentence) << '\n';
        }
        return problems.empty() ? 0 : 1;
    }
    const std::vector<std::string> names = entryNames(arguments.names);
    int status = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = arguments.names[i];
        const EntryOutcome outcome = store.release(names[i]);
        switch (outcome.status) {
            case EntryOutcome::Status::done:
                break;
            case EntryOutcome::Status::notTaken:
                context.err << "zuvo-handoff: The job " << quotedName(name)
                            << " wasn't taken; it stays pending\n";
                break;
            case EntryOutcome::Status::absent:
                // Finished or purged: it cannot be delivered any more.
                context.err << "zuvo-handoff: No job " << quotedName(name) << " in the inbox\n";
                status = 1;
                break;
            case EntryOutcome::Status::failed:
                reportFailure(outcome, name, "release", context.err);
                status = 1;
                break;
        }
    }
    return status;
}

int runCommand(const RenewArguments& arguments, CommandContext& context) {
    const HandoffStore store = context.store();
    const std::vector<std::string> names = entryNames(arguments.names);
    int status = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = arguments.names[i];
        const EntryOutcome outcome = store.renew(names[i]);
        switch (outcome.status) {
            case EntryOutcome::Status::done:
                continue;
            case EntryOutcome::Status::notTaken:
                // Released, or taken over: no longer the caller's to deliver.
                context.err << "zuvo-handoff: The job " << quotedName(name)
                            << " isn't taken; there is no claim to renew\n";
                break;
            case EntryOutcome::Status::absent:
                context.err << "zuvo-handoff: No job " << quotedName(name) << " in the inbox\n";
                break;
            case EntryOutcome::Status::failed:
                reportFailure(outcome, name, "renew the claim on", context.err);
                break;
        }
        status = 1;
    }
    return status;
}

int runCommand(const ExportArguments& arguments, CommandContext& context) {
    const HandoffStore store = context.store();
    const std::string name = nameFromArgument(arguments.name).value_or(std::string());
    const EntryOutcome outcome = store.exportJob(name, arguments.into);
    switch (outcome.status) {
        case EntryOutcome::Status::done:
            return 0;
        case EntryOutcome::Status::notTaken:
            context.err << "zuvo-handoff: The job " << quotedName(arguments.name)
                        << " isn't taken; take it before exporting it\n";
            break;
        case EntryOutcome::Status::absent:
            context.err << "zuvo-handoff: No job " << quotedName(arguments.name)
                        << " in the inbox\n";
            break;
        case EntryOutcome::Status::failed:
            reportFailure(outcome, arguments.name, "export the job", context.err);
            break;
    }
    return 1;
}

int runCommand(const PurgeArguments& arguments, CommandContext& context) {
    const HandoffStore store = context.store();
    refuseUnlessAStore(store, {}, "purge");
    const auto problems = store.purge(arguments.olderThan, arguments.now.value_or(context.now()),
                                      arguments.takenOnly ? HandoffStore::PurgeScope::taken
                                                          : HandoffStore::PurgeScope::everything);
    for (const auto& problem : problems) {
        context.err << "zuvo-handoff: " << printable(problem.sentence) << '\n';
    }
    return problems.empty() ? 0 : 1;
}

int runCommand(const StatusArguments& arguments, CommandContext& context) {
    const HandoffStore store = context.store();
    switch (store.inboxKind()) {
        case HandoffStore::InboxKind::none:
        case HandoffStore::InboxKind::directory:
            break;
        case HandoffStore::InboxKind::symbolicLink:
            throw std::runtime_error("The inbox " + quotedName(store.inboxPath().native()) +
                                     " is a symbolic link, which the store doesn't follow: it "
                                     "has no inbox until that is a folder");
        case HandoffStore::InboxKind::other:
            throw std::runtime_error("The inbox " + quotedName(store.inboxPath().native()) +
                                     " isn't a folder: the store has no inbox until it is one");
    }
    const auto entries = store.inspect();
    if (arguments.json) {
        printInboxStatusJson(entries, context.now(), context.out);
    } else {
        printInboxStatus(entries, context.now(), context.out);
    }
    return 0;
}

}  // namespace zuvo::cli
