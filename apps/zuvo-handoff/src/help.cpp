/*
 * Holds the help texts of the tool and its commands as string literals and picks one by the
 * command's name. Each text is complete, from its usage lines to the closing newline, and its
 * lines are broken by hand, since nothing here wraps them. The texts state limits, formats and
 * edge cases that other code carries out, so a change in a command's behaviour calls for the same
 * change here.
 */
#include "help.hpp"

#include "zuvo/platform/app_group.hpp"

namespace zuvo::cli {
namespace {

// The literals on either side of the identifier are joined at compile time; the default group's id
// is put between them at run time, so the text names the value the platform code returns.
std::string toolHelp() {
    return "Usage: zuvo-handoff [--store DIR | --group ID] COMMAND [ARGUMENTS]\n"
           "\n"
           "Works on the hand-off store that the share window fills and the companion\n"
           "application empties: the paired devices and the inbox of queued jobs.\n"
           "\n"
           "Commands:\n"
           "  devices                   print the device list as a JSON array\n"
           "  devices set FILE|-        replace the device list (a JSON array)\n"
           "  send --to ID FILE...      queue copies of files for a device; prints the job id\n"
           "  send --to ID --text TEXT  queue a text for a device; prints the job id\n"
           "  take                      claim the pending jobs; prints one JSON line per job\n"
           "  finish JOB_ID...          remove delivered jobs\n"
           "  purge --older-than SECONDS [--now TIME]\n"
           "                            remove inbox entries unchanged for longer than SECONDS\n"
           "  status                    list the inbox without claiming anything\n"
           "\n"
           "Options:\n"
           "  --store DIR  use the store whose root is DIR\n"
           "  --group ID   use the container of the application group ID\n"
           "  -h, --help   print this help; 'zuvo-handoff COMMAND --help' describes a command\n"
           "\n"
           "Without --store, the store is the container of the application group ID\n"
           "(--group ID, by default \"" +
           platform::defaultAppGroupIdentifier() +
           "\"): $XDG_DATA_HOME/group-containers/ID,\n"
           "or ~/.local/share/group-containers/ID when XDG_DATA_HOME is unset.\n"
           "\n"
           "Exit status: 0 on success, 1 when an operation fails, 2 for wrong arguments.\n";
}

}  // namespace

// Names are compared whole, so "devices" and "devices set" cannot be mistaken for each other and
// the order of the tests is free. A name without a branch, the empty one included, falls through
// to the text of the whole tool; a new command therefore needs its own branch to get its own help.
std::string helpText(const std::string& command) {
    if (command == "devices") {
        return "Usage: zuvo-handoff devices\n"
               "       zuvo-handoff devices set FILE|-\n"
               "\n"
               "Prints the device list as one JSON array, in the store's form, followed by a\n"
               "newline. A missing or damaged list prints as [].\n"
               "\n"
               "'devices set' replaces the list; see 'zuvo-handoff devices set --help'.\n";
    }
    if (command == "devices set") {
        // The example's label and its array are two literals without a newline between them, so
        // they print on one line. The array has to remain valid input by the rules stated above
        // it, as readers will paste it.
        return "Usage: zuvo-handoff devices set FILE|-\n"
               "\n"
               "Replaces the device list with the JSON array in FILE, or on standard input for\n"
               "'-'. Each element is an object with \"id\" and \"name\" (strings), \"connected\"\n"
               "(true or false) and an optional \"favorite\" (true, false or null); other keys\n"
               "are dropped. Input that is not such an array is rejected and the list stays as\n"
               "it was. The store's root is created when missing; the list is replaced\n"
               "atomically. Prints nothing.\n"
               "\n"
               "Example: "
               "[{\"id\":\"phone\",\"name\":\"Phone\",\"connected\":true,\"favorite\":true}]\n";
    }
    if (command == "send") {
        // Two usage lines keep the forms apart, because a job holds either files or a text. The
        // limit of 100 files is written out here as plain text, so it does not follow a change
        // made elsewhere.
        return "Usage: zuvo-handoff send --to ID FILE...\n"
               "       zuvo-handoff send --to ID --text TEXT\n"
               "\n"
               "Queues one job for the device ID: a copy of each FILE (at most 100), or the TEXT\n"
               "(not empty). The device need not be in the device list. Prints the job's id.\n"
               "Use -- before file names that begin with '-'.\n"
               "\n"
               "Options:\n"
               "  --to ID      the device the job is for (required)\n"
               "  --text TEXT  queue TEXT instead of files\n";
    }
    if (command == "take") {
        // The braces show the shape of one output line, with the parts in angle brackets standing
        // for values. Scripts parse that line, so its keys "job" and "urls" are part of the tool's
        // interface.
        return "Usage: zuvo-handoff take\n"
               "\n"
               "Claims every pending job and prints one JSON object per line, in ascending order\n"
               "of job id:\n"
               "  {\"job\":<the job record>,\"urls\":[<absolute path of each file>]}\n"
               "Prints nothing when no job is pending. A claimed job is not taken again; remove\n"
               "it with 'finish' once it is delivered. A job whose files lie outside its\n"
               "directory is deleted instead.\n";
    }
    if (command == "finish") {
        // Since unknown ids are described as ignored, a script may repeat the command for the same
        // job.
        return "Usage: zuvo-handoff finish JOB_ID...\n"
               "\n"
               "Removes the directory of each job, taken or not. An id without a job, or one\n"
               "that is not a plain name, is ignored. Prints nothing.\n";
    }
    if (command == "purge") {
        // The limit is strict. With 60 seconds and a TIME of 12:01:00, an entry dated 12:00:00
        // stays and one dated 11:59:59 goes. With -60 the border moves to 12:02:00, so entries
        // dated up to just before that go too.
        return "Usage: zuvo-handoff purge --older-than SECONDS [--now TIME]\n"
               "\n"
               "Removes every inbox entry (job, staging directory or stray file) whose own\n"
               "modification date lies more than SECONDS before TIME. An entry exactly SECONDS\n"
               "old stays. Prints nothing.\n"
               "\n"
               "Options:\n"
               "  --older-than SECONDS  a finite number, may be fractional or negative (a\n"
               "                        negative one also removes entries dated after TIME)\n"
               "  --now TIME            YYYY-MM-DDThh:mm:ssZ, in UTC; default: the current time\n";
    }
    if (command == "status") {
        // The sample ages follow formatAge: 185 seconds give 3m05s, 7800 give 2h10m and 349200
        // give 4d01h. The doubled backslash prints as one; a single one would start an escape
        // sequence in the literal.
        return "Usage: zuvo-handoff status\n"
               "\n"
               "Lists the inbox, one line per entry in ascending order of name, without claiming\n"
               "or changing anything:\n"
               "  NAME  STATE  AGE  [DEVICE  FILES]\n"
               "STATE is staging (still being written), pending (waiting to be taken), taken\n"
               "(claimed, not finished yet) or unreadable (no job record that can be read).\n"
               "AGE is the time since the entry last changed, e.g. 42s, 3m05s, 2h10m, 4d01h.\n"
               "Jobs also show their device id and their number of files, or \"text\" for a\n"
               "text job. Control characters in names are shown as \\xNN.\n";
    }
    // Reached for the empty name as well as for one that matched nothing, so the caller gets a
    // usable text in either case.
    return toolHelp();
}

}  // namespace zuvo::cli
