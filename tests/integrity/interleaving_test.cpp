// Interleavings: one operation is stopped just before each of its file-system calls in turn
// (by the pause_shim preload library), another operation runs to completion meanwhile, and
// then the first goes on. Each pairing below is a race that consumers and writers run into;
// all of their outcomes must keep every job whole and delivered once.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "support/scenarios.hpp"
#include "support/sweep.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

// What runs while the first operation is stopped: its outcomes, and the jobs it was given.
struct Meanwhile {
    std::vector<std::string> problems;
    std::set<std::string> delivered;
};

struct Pairing {
    std::string name;
    std::string scenario;  // the stopped operation and its store
    std::function<Meanwhile(const Prepared&, const Expectations&)> meanwhile;
};

// What a consumer does with the jobs it was given.
enum class After { keep, finish, release };

// A consumer: takes what is pending and checks it at once; then keeps, finishes or gives back
// each job (a delivery that failed), which is then no longer its own.
Meanwhile consume(const Prepared& prepared, const Expectations& expected, After after) {
    Meanwhile m;
    const Outcome taken = run(tool(prepared.store, {"take"}));
    if (!taken.succeeded()) m.problems.push_back("the other take failed: " + taken.describe());
    const TakeOutput output = readTakeOutput(taken.out, expected);
    for (const auto& p : output.problems) m.problems.push_back("the other " + p);
    for (const auto& id : output.ids) {
        if (!m.delivered.insert(id).second)
            m.problems.push_back("the other take gave " + id + " twice");
        if (after == After::finish) run(tool(prepared.store, {"finish", id}));
        if (after == After::release) {
            const Outcome released = run(tool(prepared.store, {"release", id}));
            if (!released.succeeded()) {
                m.problems.push_back("the other release failed: " + released.describe());
            }
            m.delivered.erase(id);
        }
    }
    return m;
}

// A purge of staging directories a slow writer has left untouched for two days.
Meanwhile purgeStaleStaging(const Prepared& prepared, const Expectations&) {
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(48);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(prepared.store / "inbox", ec)) {
        if (entry.path().native().ends_with(".partial")) {
            zuvo::testing::setModified(entry.path(), old);
        }
    }
    Meanwhile m;
    const Outcome purged = run(tool(prepared.store, {"purge", "--older-than", "3600"}));
    if (!purged.succeeded()) m.problems.push_back("the purge failed: " + purged.describe());
    return m;
}

const std::vector<Pairing>& pairings() {
    static const std::vector<Pairing> list = {
        {"purge_during_send", "send_files", purgeStaleStaging},
        {"take_during_finish", "finish",
         [](const Prepared& p, const Expectations& e) { return consume(p, e, After::keep); }},
        {"take_during_purge", "purge",
         [](const Prepared& p, const Expectations& e) { return consume(p, e, After::keep); }},
        {"take_during_take", "take",
         [](const Prepared& p, const Expectations& e) { return consume(p, e, After::keep); }},
        {"take_and_finish_during_take", "take",
         [](const Prepared& p, const Expectations& e) { return consume(p, e, After::finish); }},
        {"take_and_release_during_take", "take",
         [](const Prepared& p, const Expectations& e) { return consume(p, e, After::release); }},
    };
    return list;
}

class InterleavingTest : public ::testing::TestWithParam<std::string> {};

std::vector<std::string> preloadEnvironment() {
    // The sanitizers' runtimes want to come first; the shim only passes calls on to them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + ZUVO_PAUSE_SHIM,
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
}

// Stops the operation before its `at`th call, runs `pairing.meanwhile`, lets it go on.
// Returns nullopt when the operation ended before reaching that call.
std::optional<PointResult> interleave(const Pairing& pairing, long at) {
    const Scenario& scene = scenario(pairing.scenario);
    PointResult result;
    result.point = "before call " + std::to_string(at);
    PointDir dir;
    Prepared prepared = scene.setup(dir.world);

    int notify[2], resume[2];
    if (::pipe2(notify, O_CLOEXEC) != 0 || ::pipe2(resume, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    Command command = tool(prepared.store, prepared.words);
    command.environment = preloadEnvironment();
    command.environment.push_back("ZUVO_PAUSE_AT=" + std::to_string(at));
    command.descriptors = {{notify[1], 100}, {resume[0], 101}};
    Process process(command);
    ::close(notify[1]);
    ::close(resume[0]);
    char byte;
    const bool paused = ::read(notify[0], &byte, 1) == 1;
    ::close(notify[0]);
    Meanwhile meanwhile;
    if (paused) meanwhile = pairing.meanwhile(prepared, scene.expected);
    ::close(resume[1]);  // the stopped program reads end-of-file and goes on
    const Outcome outcome = process.wait();
    if (!paused) return std::nullopt;

    result.tampered = true;
    result.problems = meanwhile.problems;
    if (outcome.signal != 0 || outcome.err.find("Sanitizer") != std::string::npos) {
        result.problems.push_back("the stopped operation crashed: " + outcome.describe());
        return result;
    }
    // The stopped one's jobs, checked before anything else can remove their files.
    if (prepared.words.front() == "take") {
        const TakeOutput output = readTakeOutput(outcome.out, scene.expected);
        for (const auto& p : output.problems) result.problems.push_back("the stopped " + p);
    }
    // What the other consumer was given counts as delivered; it may take what had to stay.
    for (const auto& id : meanwhile.delivered) {
        if (prepared.delivered.contains(id)) {
            result.problems.push_back("the other take gave " + id + ", delivered already");
        }
        prepared.delivered.insert(id);
        prepared.mustStay.erase(id);
    }
    const Ending ending = outcome.exitCode == 0 ? Ending::completed : Ending::failed;
    const auto after = checkAfter(scene, prepared, prepared.store, ending, outcome, false);
    result.problems.insert(result.problems.end(), after.begin(), after.end());
    const InboxState inbox = inspectInbox(prepared.store, scene.expected);
    if (ending == Ending::failed && !inbox.staging.empty() && prepared.words.front() == "send") {
        result.problems.push_back("a failed send left " + *inbox.staging.begin() + " (" +
                                  outcome.describe() + ")");
    }
    return result;
}

TEST_P(InterleavingTest, EveryStopPointKeepsJobsWholeAndDeliveredOnce) {
    const Pairing* pairing = nullptr;
    for (const auto& p : pairings()) {
        if (p.name == GetParam()) pairing = &p;
    }
    ASSERT_TRUE(pairing);

    // Stop points in batches, until the operation ends before reaching one.
    std::vector<PointResult> results;
    for (long first = 1;; first += sweepThreads()) {
        std::vector<long> batch;
        for (long at = first; at < first + static_cast<long>(sweepThreads()); ++at)
            batch.push_back(at);
        std::vector<std::optional<PointResult>> found(batch.size());
        const auto done = sweep(batch, [&](long at) {
            PointResult r;
            found[static_cast<std::size_t>(at - first)] = interleave(*pairing, at);
            return r;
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
        if (ended || first > 2000) break;
    }
    ASSERT_GT(results.size(), 3u) << "the operation was never stopped: is the shim loaded?";
    EXPECT_EQ(brokenPoints(results), 0u) << summary(results);
}

INSTANTIATE_TEST_SUITE_P(EveryStop, InterleavingTest,
                         ::testing::Values("purge_during_send", "take_during_finish",
                                           "take_during_purge", "take_during_take",
                                           "take_and_finish_during_take",
                                           "take_and_release_during_take"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
}  // namespace zuvo::integrity
