/*
 * Holds a child process at a chosen file-system call with two pipes: a byte on one tells the
 * caller that the child has stopped, and closing the other lets it go on. The sweep tries rising
 * call numbers in batches, collecting a result for each run that got as far as its call, and ends
 * with the first batch that has a gap.
 */
#include "stop_point.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zuvo::integrity {
namespace {

std::vector<std::string> preloadEnvironment() {
    // The sanitizers' runtimes want to come first; the shim only passes calls on to them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + ZUVO_PAUSE_SHIM,
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
}

}  // namespace

std::optional<Outcome> runStoppedAt(Command command, long at,
                                    const std::function<void()>& meanwhile) {
    // Close-on-exec matters because a sweep starts programs from several threads: a stray copy of
    // the notify write end in another child would delay end-of-file here.
    int notify[2], resume[2];
    if (::pipe2(notify, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    if (::pipe2(resume, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(notify[0]);
        ::close(notify[1]);
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    const std::vector<std::string> preload = preloadEnvironment();
    command.environment.insert(command.environment.end(), preload.begin(), preload.end());
    command.environment.push_back("ZUVO_PAUSE_AT=" + std::to_string(at));
    command.descriptors = {{notify[1], 100}, {resume[0], 101}};
    Process process(command);
    ::close(notify[1]);
    ::close(resume[0]);
    // The read gives 1 for a stop and 0 once the child has ended. That end-of-file comes only
    // because the parent closed its own write end first.
    char byte;
    const bool paused = ::read(notify[0], &byte, 1) == 1;
    ::close(notify[0]);
    if (paused) {
        try {
            meanwhile();
        } catch (...) {
            ::close(resume[1]);
            throw;
        }
    }
    ::close(resume[1]);  // the stopped program reads end-of-file and goes on
    Outcome outcome = process.wait();
    if (!paused) return std::nullopt;
    return outcome;
}

std::vector<PointResult> sweepStopPoints(
    const std::function<std::optional<PointResult>(long at)>& point) {
    std::vector<PointResult> results;
    for (long first = 1;; first += sweepThreads()) {
        std::vector<long> batch;
        for (long at = first; at < first + static_cast<long>(sweepThreads()); ++at) {
            batch.push_back(at);
        }
        std::vector<std::optional<PointResult>> found(batch.size());
        // The results go through `found` because sweep cannot carry nullopt. Each call fills its
        // own slot, and one that throws leaves it empty, which also ends the sweep.
        const auto done = sweep(batch, [&](long at) {
            found[static_cast<std::size_t>(at - first)] = point(at);
            return PointResult{};
        });
        for (const auto& d : done) {
            if (!d.problems.empty()) results.push_back(d);  // the harness failed
        }
        bool ended = false;
        for (auto& f : found) {
            if (f) {
                results.push_back(std::move(*f));
            } else {
                ended = true;
            }
        }
        // With 4 threads and 6 calls, the batches are 1..4 and 5..8; 7 and 8 come back empty, so
        // six results are returned.
        if (ended || first > 2000) return results;
    }
}

}  // namespace zuvo::integrity
