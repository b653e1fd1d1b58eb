// Crashes: zuvo-handoff is killed (SIGKILL, through strace) just before each system call it
// makes on the store, and the machine is made to lose power at that moment (see
// support/power_loss.hpp), with or without a journal. Every resulting state, and the state after a
// run that completed and then lost power, must hold only whole jobs, hand none out twice, and keep
// the device list whole. A take over several batches is killed, among other points, between
// claiming a batch and writing its lines.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "support/power_loss.hpp"
#include "support/scenarios.hpp"
#include "support/sweep.hpp"
#include "support/syscall_trace.hpp"
#include "zuvo/testing/process_liveness.hpp"

namespace zuvo::integrity {
namespace {

// A kill point, or none: the run completes.
struct KillPoint {
    std::optional<CallSite> site;
};

class CrashTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (!straceProgram())
            GTEST_SKIP() << "strace is missing, or may not trace here (scripts/setup installs it)";
    }
};

std::vector<std::string> prefixed(const std::string& prefix, std::vector<std::string> lines) {
    for (auto& line : lines) line = prefix + line;
    return lines;
}

TEST_P(CrashTest, EveryKillAndPowerLossLeavesWholeJobs) {
    const Scenario& scene = scenario(GetParam());
    // A take that follows a broken one takes its claims back only where it can tell their taker
    // is gone.
    if (std::string_view(GetParam()).starts_with("take")) {
        if (const std::string why = zuvo::testing::whyAbandonedClaimsCannotBeJudged();
            !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    PointDir counting;
    const Prepared countPrepared = scene.setup(counting.world);
    const TracedRun clean =
        runTraced(tool(countPrepared.store, countPrepared.words), {}, counting.beside("trace"));
    ASSERT_TRUE(clean.outcome.succeeded()) << clean.outcome.describe();

    std::vector<KillPoint> points{{std::nullopt}};
    for (const auto& site : callsUnder(clean.trace, counting.world.native())) {
        points.push_back({site});
    }
    ASSERT_GT(points.size(), 5u);

    const auto results = sweep(points, [&](const KillPoint& point) {
        PointResult result;
        result.point = point.site ? "kill before " + point.site->name + " #" +
                                        std::to_string(point.site->n) + " (" +
                                        clean.trace[point.site->position].line.substr(0, 160) + ")"
                                  : "completion";
        PointDir dir;
        const Prepared prepared = scene.setup(dir.world);
        const Snapshot before = Snapshot::of(dir.world);
        std::vector<Tampering> kill;
        if (point.site)
            kill.push_back({point.site->name, std::to_string(point.site->n), "signal=SIGKILL"});
        Command command = tool(prepared.store, prepared.words);
        const TracedRun traced = runTraced(command, kill, dir.beside("trace"));
        const Outcome& outcome = traced.outcome;
        result.tampered = !point.site || outcome.signal == SIGKILL;
        const Ending ending = outcome.signal == SIGKILL ? Ending::killed
                              : outcome.exitCode == 0   ? Ending::completed
                                                        : Ending::failed;
        if (ending == Ending::failed) {
            result.problems.push_back("the run failed: " + outcome.describe());
        }

        // The machine loses power where the process died (or after it finished).
        const fs::path lost = dir.beside("lost");
        copyTree(dir.world, lost);
        const auto unknown = losePower(before, traced.trace, dir.world, lost);
        for (const auto& call : unknown) {
            result.problems.push_back("the power-loss model cannot undo: " + call);
        }
        // The same on a journaled file system that writes data late: every name there, each
        // new file's data only as far as it was flushed.
        const fs::path journaled = dir.beside("journaled");
        copyTree(dir.world, journaled);
        losePower(before, traced.trace, dir.world, journaled, Durability::namesCommitted);

        const auto killed = checkAfter(scene, prepared, prepared.store, ending, outcome, false);
        result.problems.insert(result.problems.end(), killed.begin(), killed.end());

        if (prepared.devices) {
            // What a crash leaves behind must not pile up: none is left, or the next write
            // clears it (if only once it is old, it is old now).
            const auto longAgo = std::chrono::system_clock::now() - std::chrono::hours(48);
            for (const auto& file : filesBelow(prepared.store)) {
                zuvo::testing::setModified(prepared.store / file, longAgo);
            }
            const Outcome again = run(tool(prepared.store, prepared.words));
            for (const auto& file : filesBelow(prepared.store)) {
                if (file != "devices.json") {
                    result.problems.push_back("left behind after a crash and a new write: " + file);
                }
            }
            if (!again.succeeded())
                result.problems.push_back("devices set again: " + again.describe());
        }

        const auto lossProblems = prefixed(
            "after power loss: ",
            checkAfter(scene, prepared, lost / prepared.store.lexically_relative(dir.world), ending,
                       outcome, true));
        result.problems.insert(result.problems.end(), lossProblems.begin(), lossProblems.end());

        const auto journaledProblems = prefixed(
            "after power loss on a journaled file system: ",
            checkAfter(scene, prepared, journaled / prepared.store.lexically_relative(dir.world),
                       ending, outcome, true));
        result.problems.insert(result.problems.end(), journaledProblems.begin(),
                               journaledProblems.end());
        return result;
    });

    std::size_t killed = 0;
    for (const auto& r : results) killed += r.tampered;
    // The Nth call of a name moves a little from run to run where the work depends on the
    // random job ids (the order of the inbox), and much where threads interleave (see
    // callsUnder); a point past the end of its run sees the run complete.
    const std::size_t share = threaded(clean.trace) ? 2 : 10;
    EXPECT_GE(killed * share, results.size() * (share - 1))
        << "only " << killed << " of " << results.size() << " kills happened";
    EXPECT_EQ(brokenPoints(results), 0u) << summary(results);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CrashTest,
                         ::testing::Values("send_files", "send_three_devices", "send_text",
                                           "devices_set", "take", "take_batches", "finish", "purge",
                                           "send_new_folders", "devices_set_new_folders", "release",
                                           "purge_taken_only", "take_consumer", "claimed",
                                           "release_consumer", "renew"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
}  // namespace zuvo::integrity
