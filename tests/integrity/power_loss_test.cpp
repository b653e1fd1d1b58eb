// The power-loss model itself, on real traces of a send with one flush taken out of them: what
// that flush would have made durable must be lost, and nothing else.

#include <gtest/gtest.h>

#include <functional>

#include "support/power_loss.hpp"
#include "support/scenarios.hpp"
#include "support/sweep.hpp"
#include "support/syscall_trace.hpp"

namespace zuvo::integrity {
namespace {

struct DroppedFlush {
    std::string name;
    // Picks the flush to take out of the trace: the last one for which it holds.
    std::function<bool(const std::string& flushedPath)> which;
    // What the store holds after power loss without that flush.
    std::function<void(const fs::path& store, const std::string& job)> expect;
    Durability durability = Durability::flushedOnly;
};

void PrintTo(const DroppedFlush& d, std::ostream* os) {
    *os << d.name;
}

class PowerLossModelTest : public ::testing::TestWithParam<DroppedFlush> {
  protected:
    // Skipping here also keeps the test body from running, since without strace there is no trace
    // to work on.
    void SetUp() override {
        if (!straceProgram())
            GTEST_SKIP() << "strace is missing, or may not trace here (scripts/setup installs it)";
    }
};

TEST_P(PowerLossModelTest, LosesWhatTheMissingFlushWouldHaveKept) {
    const Scenario& scene = scenario("send_files");
    PointDir dir;
    const Prepared prepared = scene.setup(dir.world);
    const Snapshot before = Snapshot::of(dir.world);
    const TracedRun traced =
        runTraced(tool(prepared.store, prepared.words), {}, dir.beside("trace"));
    ASSERT_TRUE(traced.outcome.succeeded()) << traced.outcome.describe();
    const std::string job = traced.outcome.out.substr(0, 36);

    std::vector<SyscallRecord> trace = traced.trace;
    auto dropped = trace.end();
    for (auto it = trace.begin(); it != trace.end(); ++it) {
        if (it->name == "fsync" && GetParam().which(descriptorPath(it->args.at(0)))) dropped = it;
    }
    ASSERT_NE(dropped, trace.end());
    trace.erase(dropped);

    const fs::path lost = dir.beside("lost");
    copyTree(dir.world, lost);
    EXPECT_TRUE(losePower(before, trace, dir.world, lost, GetParam().durability).empty());
    GetParam().expect(lost / "store", job);
}

const DroppedFlush droppedFlushes[] = {
    {"inbox_after_publishing", [](const std::string& path) { return path.ends_with("/inbox"); },
     [](const fs::path& store, const std::string& job) {
         // The staging folder's entry too is made durable only by that flush, and so is the
         // inbox itself, which this send made.
         EXPECT_FALSE(fs::exists(store / "inbox" / job));
         EXPECT_FALSE(fs::exists(store / "inbox" / (job + ".partial")));
         EXPECT_FALSE(fs::exists(store / "inbox"));
         EXPECT_TRUE(fs::is_directory(store));
     }},
    {"copied_file", [](const std::string& path) { return path.ends_with("/photo.jpg"); },
     [](const fs::path& store, const std::string& job) {
         // A file never flushed has no inode on the disk: its entry goes, not just its data.
         EXPECT_TRUE(fs::is_directory(store / "inbox" / job / "0"));
         EXPECT_FALSE(fs::exists(store / "inbox" / job / "0" / "photo.jpg"));
         EXPECT_GT(fs::file_size(store / "inbox" / job / "1" / "notes.txt"), 0u);
     }},
    {"numbered_directory", [](const std::string& path) { return path.ends_with("/0"); },
     [](const fs::path& store, const std::string& job) {
         EXPECT_FALSE(fs::exists(store / "inbox" / job / "0"));
         EXPECT_TRUE(fs::exists(store / "inbox" / job / "1" / "notes.txt"));
     }},
    // A journal that commits every name keeps the file's, and loses only its data.
    {"copied_file_with_a_journal",
     [](const std::string& path) { return path.ends_with("/photo.jpg"); },
     [](const fs::path& store, const std::string& job) {
         EXPECT_EQ(fs::file_size(store / "inbox" / job / "0" / "photo.jpg"), 0u);
         EXPECT_GT(fs::file_size(store / "inbox" / job / "1" / "notes.txt"), 0u);
     },
     Durability::namesCommitted},
};

INSTANTIATE_TEST_SUITE_P(SendWithout, PowerLossModelTest, ::testing::ValuesIn(droppedFlushes),
                         [](const ::testing::TestParamInfo<DroppedFlush>& info) {
                             // Becomes part of the test's name, so it must be unique and made of
                             // letters, digits and underscores.
                             return info.param.name;
                         });

}  // namespace
}  // namespace zuvo::integrity
