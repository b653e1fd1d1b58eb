// A take whose output goes nowhere hands out nothing, so it must leave every job pending: a
// full disk under its standard output, a reader that has gone away.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/scenarios.hpp"
#include "support/sweep.hpp"

namespace zuvo::integrity {
namespace {

struct LostOutput {
    std::string name;
    // Our descriptor to give the take as its standard output; closed by us once it runs.
    std::function<int()> output;
};

void PrintTo(const LostOutput& o, std::ostream* os) {
    *os << o.name;
}

class TakeOutputTest : public ::testing::TestWithParam<LostOutput> {};

TEST_P(TakeOutputTest, JobsWhoseLinesWereNotWrittenStayPending) {
    const Scenario& scene = scenario("take");
    PointDir dir;
    const Prepared prepared = scene.setup(dir.world);
    const InboxState before = inspectInbox(prepared.store, scene.expected);
    ASSERT_EQ(before.pending.size(), 3u);

    Command command = tool(prepared.store, prepared.words);
    const int output = GetParam().output();
    ASSERT_GE(output, 0);
    command.descriptors = {{output, 1}};
    Process take(command);
    ::close(output);
    const Outcome outcome = take.wait();
    EXPECT_EQ(outcome.signal, 0) << "the take died of its output: " << outcome.describe();

    const Outcome later = run(tool(prepared.store, {"take"}));
    const TakeOutput taken = readTakeOutput(later.out, scene.expected);
    EXPECT_TRUE(taken.problems.empty()) << taken.problems.front();
    EXPECT_EQ(std::set<std::string>(taken.ids.begin(), taken.ids.end()), before.pending)
        << "jobs claimed but handed to no one (" << outcome.describe() << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Lost, TakeOutputTest,
    ::testing::Values(LostOutput{"full_disk",
                                 [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
                      LostOutput{"reader_gone",
                                 [] {
                                     int fds[2];
                                     if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
                                     ::close(fds[0]);
                                     return fds[1];
                                 }}),
    [](const ::testing::TestParamInfo<LostOutput>& info) { return info.param.name; });

}  // namespace
}  // namespace zuvo::integrity
