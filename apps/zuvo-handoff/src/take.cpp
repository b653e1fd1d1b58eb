#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands.hpp"
#include "inbox_watch.hpp"
#include "printable.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo::cli {
namespace {

// {"job":<record>,"urls":[<paths>]}, one line.
std::string jobLine(const TakenJob& taken) {
    nlohmann::json urls = nlohmann::json::array();
    for (const auto& url : taken.urls) urls.push_back(url.native());
    // A path that is not valid UTF-8 cannot be a JSON string; it is printed with U+FFFD in place
    // of each invalid sequence rather than lost.
    return "{\"job\":" + encodeJob(taken.job) +
           ",\"urls\":" + urls.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}\n";
}

// Claims and prints up to `limit` jobs, one at a time, so that a job is claimed only once the
// line before it was written; returns how many were printed. A job whose line cannot be
// written is given back, and no further job is claimed.
std::size_t takeAndPrint(const HandoffStore& store, std::size_t limit, std::ostream& out) {
    std::size_t printed = 0;
    while (printed < limit) {
        const std::vector<TakenJob> claimed = store.takePending(1);
        if (claimed.empty()) break;
        const TakenJob& taken = claimed.front();
        try {
            out << jobLine(taken) << std::flush;
        } catch (...) {
            store.release(taken.name);
            throw;
        }
        if (!out) {
            store.release(taken.name);
            throw std::runtime_error("Couldn't write the job " + quotedName(taken.job.id) +
                                     " to the output; it stays pending");
        }
        ++printed;
    }
    return printed;
}

// `seconds` from now; none for a time too far ahead to count (beyond 30 years).
InboxWatch::Deadline deadlineAfter(double seconds) {
    using namespace std::chrono;
    if (seconds > 1e9) return std::nullopt;
    return steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
}

}  // namespace

int runCommand(const TakeArguments& arguments, CommandContext& context) {
    HandoffStore store = context.store();
    const std::size_t limit = arguments.max.value_or(std::numeric_limits<std::size_t>::max());
    if (!arguments.wait) {
        takeAndPrint(store, limit, context.out);
        return 0;
    }
    const InboxWatch::Deadline deadline =
        arguments.timeout ? deadlineAfter(*arguments.timeout) : std::nullopt;
    // The one place where the tool names a part of the store's layout: inotify needs the path.
    InboxWatch watch(store.root() / "inbox");
    for (;;) {
        watch.arm();
        if (takeAndPrint(store, limit, context.out) > 0) return 0;
        if (!watch.wait(deadline)) return 1;
    }
}

}  // namespace zuvo::cli
