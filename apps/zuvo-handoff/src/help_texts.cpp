/*
 * Holds the wording of zuvo-handoff's help: a CommandHelp for the tool and for its commands, plus
 * the notes that close the tool's own help. The braces fill usage, summary and description by
 * position, and as all three are strings, a swapped pair would compile and print in the wrong
 * place. HelpFormatter puts the blank line after the usage and the newline after the description,
 * so the texts end without one. They also lean on one another: several cite the name form and JSON
 * line told under take, and the exit statuses stand both in the tool's notes and with the
 * commands, so such facts change together.
 */
#include "help_texts.hpp"

#include <string_view>

#include "zuvo/platform/app_group.hpp"

namespace zuvo::cli {
namespace {

// Why finish and purge may refuse a store, in their help.
constexpr std::string_view storeRule =
    "Refused, with exit status 2 and nothing removed, under a folder that doesn't\n"
    "look like a store: one with no devices.json and no inbox entry of the store's\n"
    "making (a job id, a staging or withdrawn folder, a folder holding job.json),\n"
    "while its inbox holds anything.";

}  // namespace

// The summary is empty because the tool itself has no parent whose list of commands could show it.
// Where the store is and what the exit statuses mean is left to toolNotes().
CommandHelp toolHelp() {
    return {"Usage: zuvo-handoff [--store DIR | --group ID] COMMAND [ARGUMENTS]", "",
            "Works on the hand-off store that the share window fills and the companion\n"
            "application empties: the paired devices and the inbox of queued jobs."};
}

// Built at each call rather than kept as a constant, since the default group ID comes from the
// platform library at run time. The help thus names the ID that the library reports, with no
// second copy of it here to keep in step.
std::string toolNotes() {
    // These statuses sum up what the commands say of themselves: 2 for a doubled device is told
    // again under 'devices set', 2 for a refused store under finish and purge through storeRule,
    // and 3 under send. A status changed in one place has to change in the other.
    return "Without --store, the store is the container of the application group ID\n"
           "(--group ID, by default \"" +
           platform::defaultAppGroupIdentifier() +
           "\"): $XDG_DATA_HOME/group-containers/ID,\n"
           "or ~/.local/share/group-containers/ID when XDG_DATA_HOME is unset.\n"
           "\n"
           "Exit status: 0 on success; 1 when an operation fails (a job that cannot be\n"
           "claimed, removed or released, a line that cannot be written, a timeout);\n"
           "2 for wrong arguments, for a device list that names a device twice, and for\n"
           "'finish' or 'purge' under a folder that doesn't look like a store; 3 when\n"
           "'send' queued jobs but could not print their ids.";
}

// Covers the bare command, which prints, and names its subcommand, which replaces. The summary
// mentions both because it is the one line shown for them in the tool's list of commands.
CommandHelp devicesHelp() {
    // A second usage form is indented by seven spaces, the width of "Usage: ", so that the command
    // names line up. HelpFormatter prints the usage text as it stands and does no aligning of its
    // own.
    return {
        "Usage: zuvo-handoff devices\n"
        "       zuvo-handoff devices set FILE|-",
        "print the device list; 'devices set' replaces it",
        "Prints the device list as one JSON array, in the store's form, followed by a\n"
        "newline. A missing or damaged list prints as [].\n"
        "\n"
        "'devices set' replaces the list; see 'zuvo-handoff devices set --help'."};
}

// States the whole input contract: a rejected array leaves the old list in place, so a caller may
// retry without restoring anything. As an example of one id in two spellings, an e with acute
// accent may be one code point (bytes C3 A9) or a plain e and a combining accent (65 CC 81); a
// list with both is refused with status 2.
CommandHelp devicesSetHelp() {
    // The example at the end is a single line of valid JSON, so it can be pasted into a file or
    // piped in as it is; its inner quotes are escaped for C++ only.
    return {"Usage: zuvo-handoff devices set FILE|-", "replace the device list with a JSON array",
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
            "[{\"id\":\"phone\",\"name\":\"Phone\",\"connected\":true,\"favorite\":true}]"};
}

// The partial results are what a script must get right. With --to a --to b --to a there are two
// jobs and two ids, a's first. If b's job fails, a's id is still printed and the status is 1, so
// only b needs another send. Status 3 means the jobs exist although their ids did not reach
// standard output, so a retry would double them.
CommandHelp sendHelp() {
    // The three forms show that --text stands apart from files, while --files-from makes FILE
    // optional and may be joined with it. The limit of 100 counts both sources: 60 FILE arguments
    // leave room for 40 names in LIST.
    return {
        "Usage: zuvo-handoff send --to ID [--to ID]... FILE...\n"
        "       zuvo-handoff send --to ID [--to ID]... --files-from LIST [-0] [FILE...]\n"
        "       zuvo-handoff send --to ID [--to ID]... --text TEXT",
        "queue files or a text for devices; prints the job ids",
        "Queues one job for each device ID (a device named twice gets one): a copy of\n"
        "each FILE and of each file named in LIST (at most 100 in all), or the TEXT\n"
        "(not empty). The devices need not be in the device list. The files are copied\n"
        "once; the other devices' jobs share those copies (hard links) where the file\n"
        "system has them. Prints each job's id, one a line, in the order of the devices.\n"
        "When a device's job cannot be made, the jobs of the devices before it stay\n"
        "queued and their ids are printed; standard error names the devices that got\n"
        "none, and why, and the exit status is 1. When jobs were queued but their ids\n"
        "could not be written (the disk is full, the reader has gone), the ids are named\n"
        "on standard error and the exit status is 3: sending again would queue them\n"
        "twice. A file that changes while it is being copied fails the send, and nothing\n"
        "is queued: send it once it is written. The copies are the user's alone.\n"
        "\n"
        "LIST is a file (or a pipe as <(...) gives, or /dev/null), or - for standard\n"
        "input, with one name per line, or with -0 one name per NUL-terminated entry\n"
        "(as 'find -print0' writes them), for names that hold line breaks. Empty\n"
        "entries are skipped. Use -- before file names that begin with -, or name them\n"
        "in LIST."};
}

// Defines the escaped name that other commands accept or print. The bytes c, a, f, E9 are not
// valid UTF-8 and become %caf%E9; a valid name %a begins with % and becomes %%25a, so that a
// leading % marks an escaped name without doubt. A name such as 100% is valid and begins
// otherwise, so it is printed plainly.
CommandHelp takeHelp() {
    // The JSON record is broken over two lines for the help's width alone; the output has one line
    // per job. The percent signs need no doubling, because the texts are joined as strings and not
    // used as a printf format.
    return {"Usage: zuvo-handoff take [--consumer NAME] [--max N] [--wait [--timeout SECONDS]]",
            "claim pending jobs; prints one JSON line per job",
            "Claims the pending jobs in ascending order of name (not the order they were\n"
            "sent in) and prints one JSON object per line:\n"
            "  {\"job\":<the job record>,\"urls\":[<absolute path of each file>],\n"
            "   \"name\":<the job's name in the inbox>}\n"
            "Prints nothing when no job is pending. A claimed job is not taken again; remove\n"
            "it with 'finish NAME' once it is delivered, or give it back with 'release NAME'.\n"
            "A path or name that isn't valid UTF-8, or that begins with %, is printed\n"
            "escaped: % and then its bytes, each byte outside a UTF-8 character and each %\n"
            "as %XX (\"%caf%E9\"); finish and release take it so.\n"
            "A job whose files lie outside its directory is deleted instead. Each entry\n"
            "passed over (no job record that can be read, a file missing or not a regular\n"
            "file, a symbolic link, a folder that may not be claimed) or deleted is named on\n"
            "standard error, once. The paths are checked when they are printed: whoever else\n"
            "may write in the inbox can swap a job's folder afterwards, so a delivery that\n"
            "must not be redirected copies the files out with 'export NAME DIR' instead.\n"
            "\n"
            "With --consumer, each claim names the consumer NAME: after a restart, 'claimed\n"
            "--consumer NAME' prints its claims again, and 'release --consumer NAME' gives\n"
            "them back. A take that is killed strands nothing: the jobs it claimed but never\n"
            "began to print are taken over by the next take, those it printed stay claimed,\n"
            "and so do the rest of a batch whose lines it was writing (the consumer's claims).\n"
            "\n"
            "Jobs are claimed in batches; a batch's claims are on disk before its lines are\n"
            "written, all in one write. When a line cannot be written whole (the disk is\n"
            "full, the reader has gone), that job and the rest of its batch stay pending,\n"
            "nothing more is claimed, and the exit status is 1. So it is when a job cannot\n"
            "be claimed (a read-only disk, say): it is not printed, it stays pending, and\n"
            "the reason is named on standard error."};
}

// The restart half of the protocol begun by 'take --consumer'. If a consumer was handed jobs x and
// y and finished x before it stopped, this prints y alone. It claims nothing, so running it twice
// gives the same lines as long as no other command changes the claims.
CommandHelp claimedHelp() {
    return {"Usage: zuvo-handoff claimed --consumer NAME",
            "print a consumer's claims again, as take printed them",
            "Prints the jobs that takes with --consumer NAME handed out and that are still\n"
            "claimed, neither finished nor released, one JSON line each as 'take' prints\n"
            "them, in ascending order of name: what a consumer that restarts delivers again\n"
            "(then finishes) or gives back. Claims that a take is still handing out are not\n"
            "among them, nor those that a killed take never handed out (the next take takes\n"
            "those over). Changes nothing. A claimed job that can no longer be read is named\n"
            "on standard error."};
}

// The two forms differ in reach: names give back single claims, --consumer all those handed out to
// one consumer. A job that was not taken is merely named on standard error, whereas a name without
// a job also makes the status 1.
CommandHelp releaseHelp() {
    return {
        "Usage: zuvo-handoff release NAME...\n"
        "       zuvo-handoff release --consumer NAME",
        "give claims back, so that the jobs are taken again",
        "Gives back the claim on each job, named as 'take' prints it (\"name\"), so that\n"
        "the next take hands the job out again (a take that waits, at once): for a\n"
        "delivery that failed. A job that was not taken stays pending, and is named on\n"
        "standard error. A name without a job, or a claim that cannot be given back, is\n"
        "named on standard error and the exit status is 1. With --consumer, gives back\n"
        "every claim handed out to the consumer NAME. Prints nothing on standard\n"
        "output."};
}

// Renewal moves the date from which a purge counts. With purges at --older-than 600, a consumer
// that renews every 300 seconds keeps its claim younger than the limit however long the delivery
// runs. Unlike release, a job without a claim gives status 1 here, which tells the consumer that
// it no longer holds the job.
CommandHelp renewHelp() {
    return {"Usage: zuvo-handoff renew NAME...", "date claims anew, during a long delivery",
            "Dates the claim on each job anew, on disk, so that 'purge --taken-only\n"
            "--older-than SECONDS' counts its age from now: a consumer whose delivery may\n"
            "take longer than the age its purges use renews the claim more often than that.\n"
            "A name without a job, or a job without a claim, is named on standard error and\n"
            "the exit status is 1: its claim has gone. Prints nothing on standard output."};
}

// The counterpart of the warning under take: paths printed there can be redirected later, while
// this command opens the files through the job's folder. DIR must exist already, and a failure
// leaves nothing of the job in it, so the same call can be repeated once the cause is gone.
CommandHelp exportHelp() {
    return {"Usage: zuvo-handoff export NAME DIR",
            "copy a taken job's files into a folder, through the job's own",
            "Copies the files of the taken job NAME (as 'take' prints it) into the existing\n"
            "folder DIR, each under its path in the job (INDEX/FILENAME, as the record's\n"
            "\"files\" lists it). Each file is opened through the job's own folder, never\n"
            "through a link that leads out of it, so that no one who may write in the inbox\n"
            "can make it copy something else. A clone where the file system can; the copies\n"
            "are on disk when it ends. A job that is not taken, a file that cannot be read,\n"
            "or something in the way in DIR fails it, with exit status 1, and leaves nothing\n"
            "of it in DIR. Prints nothing on standard output."};
}

// Accepts jobs that were never taken, so a wrong name can remove a job still waiting for delivery.
// Status 1 concerns single names; status 2, from the rule appended at the end, means the whole
// folder was refused.
CommandHelp finishHelp() {
    // The adjacent literals are joined before the + applies, so one std::string is made from the
    // text and the rule. The explicit conversion is needed because a string_view does not convert
    // to std::string by itself.
    return {"Usage: zuvo-handoff finish NAME...", "remove delivered jobs",
            "Removes each job, taken or not, named as 'take' prints it (\"name\"; the job's\n"
            "id for every job that 'send' or the share window queued). A name that names\n"
            "no job (one that another consumer or a purge removed, say) is reported on\n"
            "standard error, and so is a job that cannot be removed, with the reason; either\n"
            "makes the exit status 1. Prints nothing on standard output.\n"
            "\n" +
                std::string(storeRule)};
}

// The age limit is strict. With TIME at 12:00:00 and SECONDS 60, an entry dated 11:59:00 stays and
// one dated 11:58:59 goes. The date is the entry's own, so for a job it is that of its folder and
// not of the files inside.
CommandHelp purgeHelp() {
    return {"Usage: zuvo-handoff purge --older-than SECONDS [--now TIME]",
            "remove inbox entries unchanged for a given time",
            "Removes every inbox entry (job, staging directory or stray file) whose own\n"
            "modification date lies more than SECONDS before TIME. An entry exactly SECONDS\n"
            "old stays, and so does a staging directory that a live 'send' is filling.\n"
            "With --taken-only, only jobs that were taken and never finished go, and what\n"
            "is left of removals and sends cut short. Each entry that cannot be removed is\n"
            "named on standard error, with the reason, and the exit status is 1. Prints\n"
            "nothing on standard output.\n"
            "\n" +
                std::string(storeRule)};
}

// Mirrors status.cpp and has to follow it: the state words are those of stateName(), the ages
// those of formatAge(), the columns those of printInboxStatus() and the JSON keys those of
// printInboxStatusJson().
CommandHelp statusHelp() {
    // The backslash of \xNN is doubled in the source, since C++ would read a single one as the
    // start of a hexadecimal escape. The typographic quotes are described in words, which keeps
    // the text ASCII.
    return {"Usage: zuvo-handoff status [--json]", "list the inbox without claiming anything",
            "Lists the inbox, one line per entry in ascending order of name, without claiming\n"
            "or changing anything:\n"
            "  NAME  STATE  AGE  [DEVICE  FILES]\n"
            "STATE is staging (still being written, or being removed), pending (waiting to\n"
            "be taken), taken (claimed, not finished yet), unreadable (no job record that\n"
            "can be read, a file of the job missing, not a regular file or reached only\n"
            "through a link that the store doesn't follow, or no job folder at all),\n"
            "escaping (its files lie outside its directory; 'take' deletes it) or\n"
            "unclaimable (a job in a folder this user may not claim, such as another user's;\n"
            "'take' passes it over). Those that 'take' passes over say why, last.\n"
            "AGE is the time since the entry last changed, e.g. 42s, 3m05s, 2h10m, 4d01h.\n"
            "Jobs also show their device id and their number of files, or \"text\" for a\n"
            "text job. Names are shown as 'take' prints them, control characters as \\xNN,\n"
            "and a name or device id that holds a space, or none at all, is shown in double\n"
            "quotes (typographic ones where the locale's character set is UTF-8).\n"
            "\n"
            "With --json, each entry is one JSON object on a line of its own:\n"
            "  {\"id\":NAME,\"state\":STATE,\"age\":SECONDS,\"device\":ID,\"files\":COUNT,\n"
            "   \"consumer\":NAME,\"problem\":WHY}\n"
            "where NAME is as 'take' prints it, age is in whole seconds (null when unknown),\n"
            "device is null and files 0 for an entry without a job record that can be read,\n"
            "consumer the consumer that a taken job's claim names (else null), and problem\n"
            "why 'take' passes the entry over (else null).\n"
            "\n"
            "An inbox that is a symbolic link is never followed: the store has no inbox\n"
            "then, and 'status' says so, with exit status 1."};
}

// COMMAND may be two words because 'devices set' is a command below another one; helpText() takes
// the same joined form.
CommandHelp helpHelp() {
    return {"Usage: zuvo-handoff help [COMMAND]", "describe a command",
            "Prints the help of COMMAND, as 'zuvo-handoff COMMAND --help' does, or\n"
            "without COMMAND that of zuvo-handoff. COMMAND may be two words, as in\n"
            "'zuvo-handoff help devices set'."};
}

}  // namespace zuvo::cli
