// Interleavings: one operation is stopped just before each of its file-system calls in turn
// (see support/stop_point.hpp), another operation runs to completion meanwhile, and
// then the first goes on. Each pairing below is a race that consumers and writers run into;
// all of their outcomes must keep every job whole and delivered once.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support/scenarios.hpp"
#include "support/stop_point.hpp"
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

// Stops the operation before its `at`th call, runs `pairing.meanwhile`, lets it go on.
// Returns nullopt when the operation ended before reaching that call.
std::optional<PointResult> interleave(const Pairing& pairing, long at) {
    const Scenario& scene = scenario(pairing.scenario);
    PointResult result;
    result.point = "before call " + std::to_string(at);
    PointDir dir;
    Prepared prepared = scene.setup(dir.world);

    Meanwhile meanwhile;
    const std::optional<Outcome> stopped =
        runStoppedAt(tool(prepared.store, prepared.words), at,
                     [&] { meanwhile = pairing.meanwhile(prepared, scene.expected); });
    if (!stopped) return std::nullopt;
    const Outcome& outcome = *stopped;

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

    const std::vector<PointResult> results =
        sweepStopPoints([&](long at) { return interleave(*pairing, at); });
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
