#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "escaped_name.hpp"
#include "inbox_watch.hpp"
#include "printable.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo::cli {
namespace {

// {"job":<record>,"urls":[<paths>],"name":<the inbox entry's name>}, one line. A path or a name
// that JSON cannot hold as it is, is escaped, so that each names its file exactly.
std::string jobLine(const TakenJob& taken) {
    nlohmann::json urls = nlohmann::json::array();
    for (const auto& url : taken.urls) urls.push_back(escapedName(url.native()));
    return "{\"job\":" + encodeJob(taken.job) + ",\"urls\":" + urls.dump() +
           ",\"name\":" + nlohmann::json(escapedName(taken.name)).dump() + "}\n";
}

// The lines of `batch`, in order. A large batch is encoded on a few threads: encoding is most of
// what the program adds to the library's take. Throws what encoding throws (out of memory).
std::string linesOf(std::span<const TakenJob> batch) {
    constexpr std::size_t jobsPerThread = 256;
    const std::size_t threads = std::clamp<std::size_t>(
        batch.size() / jobsPerThread, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<std::string> parts(threads);
    std::vector<std::exception_ptr> failures(threads);
    const auto encode = [&](std::size_t part) noexcept {
        try {
            for (std::size_t i = batch.size() * part / threads;
                 i < batch.size() * (part + 1) / threads; ++i) {
                parts[part] += jobLine(batch[i]);
            }
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t part = 1; part < threads; ++part) {
            try {
                helpers.emplace_back(encode, part);
            } catch (...) {
                encode(part);  // no thread to be had: this one does that part
            }
        }
        encode(0);
    }
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    std::string lines;
    std::size_t size = 0;
    for (const auto& part : parts) size += part.size();
    lines.reserve(size);
    for (const auto& part : parts) lines += part;
    return lines;
}

// Takes jobs and prints one line each, the lines of a batch in one write, so that a batch's
// claims wait for one write and not for one each. A line that is not written whole leaves its
// job, and every later one, pending. What a take passes over is said on standard error, once
// per entry for the life of the value.
class Taker {
  public:
    // Its claims name `consumer`, where one is named.
    Taker(const HandoffStore& store, CommandContext& context, std::string consumer)
        : store_(store), context_(context), consumer_(std::move(consumer)) {}

    // Claims and prints up to `limit` jobs; how many were printed. Throws when a job could not
    // be claimed, or its line not written.
    std::size_t take(std::size_t limit) {
        std::optional<std::string> unwritten;
        const TakeReport report = store_.takePending(
            limit,
            [&](std::span<const TakenJob> batch) -> std::size_t {
                const std::size_t written = print(batch);
                if (written < batch.size()) {
                    const std::size_t after = batch.size() - written - 1;
                    unwritten = "Couldn't write the job " + quotedName(batch[written].name) +
                                " to the output; it " +
                                (after == 0 ? std::string("stays pending")
                                            : "and the " + std::to_string(after) + " after it " +
                                                  "stay pending");
                }
                return written;
            },
            consumer_);
        return ended(report, unwritten);
    }

    // Prints the claims handed out to the consumer; how many. Throws when a line could not be
    // written, or the inbox not be read.
    std::size_t reprint() {
        std::optional<std::string> unwritten;
        const TakeReport report =
            store_.claimed(consumer_, [&](std::span<const TakenJob> batch) -> std::size_t {
                const std::size_t written = print(batch);
                if (written < batch.size()) {
                    unwritten = "Couldn't write the job " + quotedName(batch[written].name) +
                                " to the output; it stays claimed";
                }
                return written;
            });
        return ended(report, unwritten);
    }

  private:
    // What `report` tells: the entries passed over said, once each; a failure thrown.
    std::size_t ended(const TakeReport& report, const std::optional<std::string>& unwritten) {
        for (const auto& skipped : report.skipped) {
            if (reported_.insert(skipped.name).second) {
                context_.err << "zuvo-handoff: " << printable(skipped.sentence) << '\n';
            }
        }
        if (unwritten) throw std::runtime_error(*unwritten);
        if (report.failure) throw std::runtime_error(report.failure->sentence);
        return report.delivered;
    }

    // Writes the lines of `batch` together; how many of them were written whole. The tool's own
    // output tells exactly how much of a write reached it; another stream, what it accepted.
    std::size_t print(std::span<const TakenJob> batch) {
        std::string lines;
        try {
            lines = linesOf(batch);
        } catch (...) {
            return 0;  // out of memory: nothing written, all given back
        }
        std::ostream& out = context_.out;
        if (!out.flush()) return 0;
        const std::streamsize accepted =
            out.rdbuf()->sputn(lines.data(), static_cast<std::streamsize>(lines.size()));
        if (accepted == static_cast<std::streamsize>(lines.size())) return batch.size();
        out.setstate(std::ios::badbit);
        return static_cast<std::size_t>(std::count(
            lines.begin(), lines.begin() + std::max<std::streamsize>(accepted, 0), '\n'));
    }

    const HandoffStore& store_;
    CommandContext& context_;
    const std::string consumer_;
    std::set<std::string> reported_;
};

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
    Taker taker(store, context, arguments.consumer);
    if (!arguments.wait) {
        taker.take(limit);
        return 0;
    }
    const InboxWatch::Deadline deadline =
        arguments.timeout ? deadlineAfter(*arguments.timeout) : std::nullopt;
    InboxWatch watch(store.inboxPath());
    for (;;) {
        watch.arm();
        if (taker.take(limit) > 0) return 0;
        if (!watch.wait(deadline)) {
            std::ostringstream seconds;
            seconds << *arguments.timeout;
            context.err << "zuvo-handoff: Timed out after " << seconds.str()
                        << (seconds.str() == "1" ? " second" : " seconds") << ": no job to take\n";
            return 1;
        }
    }
}

int runCommand(const ClaimedArguments& arguments, CommandContext& context) {
    const HandoffStore store = context.store();
    Taker(store, context, arguments.consumer).reprint();
    return 0;
}

}  // namespace zuvo::cli
