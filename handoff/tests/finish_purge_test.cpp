#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultyFileSystem;
using testing::TempDir;
using testing::writeFile;

// 2024-05-01T12:00:00.5Z, with a fraction so that whole-second rounding would show.
const Timestamp now =
    Timestamp(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1).time_since_epoch()) + 12h +
    500ms;

class FinishPurgeTest : public ::testing::Test {
  protected:
    void makeJob(const std::string& name) const {
        writeFile(
            inbox / name / "job.json",
            R"({"id":")" + name +
                R"(","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z","files":["0/a"]})");
        writeFile(inbox / name / "0" / "a", "a");
    }
    bool present(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }

    TempDir tmp;
    fs::path root = tmp / "store";
    fs::path inbox = root / "inbox";
    HandoffStore store{root};
};

TEST_F(FinishPurgeTest, FinishRemovesAJobWhetherTakenOrNot) {
    makeJob("taken");
    makeJob("never-taken");
    ASSERT_EQ(store.takePending().size(), 2u);
    store.finish("taken");
    EXPECT_FALSE(present(inbox / "taken"));

    fs::remove(inbox / "never-taken" / ".taken");
    store.finish("never-taken");
    EXPECT_FALSE(present(inbox / "never-taken"));
    EXPECT_TRUE(store.takePending().empty());
    EXPECT_TRUE(fs::is_empty(inbox));
}

TEST_F(FinishPurgeTest, FinishOfAnUnknownJobOrWithoutInboxDoesNothing) {
    store.finish("no-such-job");
    EXPECT_FALSE(present(root));
    makeJob("job");
    store.finish("no-such-job");
    EXPECT_TRUE(present(inbox / "job" / "0" / "a"));
}

TEST_F(FinishPurgeTest, FinishRefusesAnythingButAPlainName) {
    makeJob("job");
    makeJob("x");
    writeFile(root / "devices.json", "[]");
    writeFile(tmp / "outside" / "file", "keep");
    const std::string refused[] = {
        "",
        ".",
        "..",
        "/",
        "//",
        "job/",
        "job/0",
        "../devices.json",
        "../../outside",
        "/job",
        std::string("x\0y", 3),  // the path would end at the NUL and name "x"
        std::string("\0", 1),    // ... and name the inbox itself
    };
    for (const auto& id : refused) {
        store.finish(id);
        EXPECT_TRUE(present(inbox / "job" / "0" / "a")) << "after finish(\"" << id << "\")";
        EXPECT_TRUE(present(inbox / "x")) << "after finish(\"" << id << "\")";
        EXPECT_TRUE(present(root / "devices.json")) << "after finish(\"" << id << "\")";
        EXPECT_TRUE(present(tmp / "outside" / "file")) << "after finish(\"" << id << "\")";
    }
}

TEST_F(FinishPurgeTest, FinishOfALinkRemovesOnlyTheLink) {
    makeJob("job");
    fs::create_directory_symlink(inbox / "job", inbox / "link");
    store.finish("link");
    EXPECT_FALSE(present(inbox / "link"));
    EXPECT_TRUE(present(inbox / "job" / "0" / "a"));
}

TEST_F(FinishPurgeTest, PurgeWithoutInboxDoesNothing) {
    store.purge(0, now);
    EXPECT_FALSE(present(root));
}

TEST_F(FinishPurgeTest, PurgeRemovesExactlyTheEntriesOlderThanTheThreshold) {
    struct Case {
        double olderThan;
        Timestamp::duration before;  // the entry's date lies this long before now
        bool removed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {60, 61s, true},
        {60, 60s, false},  // equal stays
        {60, 60s + 1ns, true},
        {60, 60s - 1ns, false},
        {60, 10s, false},
        {60, -5s, false},
        {0, 1ns, true},
        {0, 0s, false},
        {0, -1s, false},
        {-10, -5s, true},  // dated after now, by less than ten seconds
        {-10, -10s, false},
        {-10, -15s, false},
        {-10, 1s, true},
        {nan, 1000000s, false},
        {nan, -1000000s, false},
        {std::numeric_limits<double>::infinity(), 1000000s, false},
        {-std::numeric_limits<double>::infinity(), -1000000s, true},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        const HandoffStore purged(dir.path());
        const fs::path entry = dir / "inbox" / "entry";
        fs::create_directories(entry);
        zuvo::testing::setModified(entry, now - c.before);
        purged.purge(c.olderThan, now);
        EXPECT_EQ(!present(entry), c.removed)
            << "olderThan " << c.olderThan << ", dated "
            << std::chrono::duration<double>(c.before).count() << " s before now";
    }
}

TEST_F(FinishPurgeTest, PurgeJudgesEveryKindOfEntryByItsOwnDateOnly) {
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside / "dir");
    writeFile(outside / "file", "keep");
    zuvo::testing::setModified(outside / "file", now - 100000s);

    makeJob("old-pending");
    makeJob("old-taken");
    writeFile(inbox / "old-taken" / ".taken", "");
    makeJob("old-job-changed-deep-down");
    fs::create_directories(inbox / "old-staging.partial" / "0");
    fs::create_directories(inbox / "old-unreadable");
    writeFile(inbox / "old-stray-file", "x");
    fs::create_directory_symlink(outside / "dir", inbox / "old-link");
    fs::create_symlink(outside / "file", inbox / "new-link-to-an-old-file");
    makeJob("new-job");
    writeFile(root / "devices.json", "[]");

    for (const auto& entry : fs::directory_iterator(inbox)) {
        if (entry.path().filename().native().starts_with("old-"))
            zuvo::testing::setModified(entry.path(), now - 3601s);
        else
            zuvo::testing::setModified(entry.path(), now - 1s);
    }
    zuvo::testing::setModified(root / "devices.json", now - 100000s);
    // Changes below a job directory leave its own date alone.
    writeFile(inbox / "old-job-changed-deep-down" / "0" / "a", "changed");
    writeFile(inbox / "old-job-changed-deep-down" / "0" / "new", "new");
    zuvo::testing::setModified(inbox / "old-job-changed-deep-down" / "0" / "a", now);
    zuvo::testing::setModified(inbox / "old-job-changed-deep-down" / "0", now);

    store.purge(3600, now);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(inbox)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"new-job", "new-link-to-an-old-file"}));
    EXPECT_TRUE(present(outside / "dir"));
    EXPECT_TRUE(present(outside / "file"));
    EXPECT_TRUE(present(root / "devices.json"));
}

TEST_F(FinishPurgeTest, TakingAJobRestartsItsAge) {
    makeJob("job");
    zuvo::testing::setModified(inbox / "job", std::chrono::system_clock::now() - 24h);
    ASSERT_EQ(store.takePending().size(), 1u);
    // The marker is a new entry of the job directory, dated by the file system when it was made.
    store.purge(3600, std::chrono::system_clock::now());
    EXPECT_TRUE(present(inbox / "job"));
}

TEST_F(FinishPurgeTest, PurgeGoesOnPastEntriesItCannotDateOrRemove) {
    for (const std::string name : {"a-undeletable", "b-undatable", "c-old"}) {
        fs::create_directories(inbox / name);
        zuvo::testing::setModified(inbox / name, now - 3601s);
    }
    auto faulty = std::make_shared<FaultyFileSystem>([](auto op, const fs::path& p) {
        // The entry is withdrawn under another name before its removal.
        if (op == FaultyFileSystem::Op::removeAll &&
            p.filename().native().starts_with("a-undeletable"))
            return EBUSY;
        if (op == FaultyFileSystem::Op::modificationDate && p.filename() == "b-undatable")
            return EIO;
        return 0;
    });
    const HandoffStore faultyStore(root, faulty);
    faultyStore.purge(3600, now);
    const auto names = [&] {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(inbox))
            left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        return left;
    }();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("a-undeletable") && names[0].ends_with(".partial"))
        << names[0];
    EXPECT_TRUE(present(inbox / "b-undatable"));
    EXPECT_FALSE(present(inbox / "c-old"));

    faulty->setFault({});
    faultyStore.purge(3600, now);
    EXPECT_TRUE(fs::is_empty(inbox));
}

// Every removal first withdraws the entry under a name that consumers skip, in one step: a
// removal cut short anywhere never leaves a job that can be taken half removed.
TEST_F(FinishPurgeTest, FinishAndPurgeWithdrawAJobInOneStepBeforeRemovingIt) {
    for (const bool purging : {false, true}) {
        SCOPED_TRACE(purging ? "purge" : "finish");
        makeJob("job");
        writeFile(inbox / "job" / ".taken", "");
        zuvo::testing::setModified(inbox / "job", now - 3601s);
        std::vector<std::pair<FaultyFileSystem::Op, fs::path>> calls;
        auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            // Dates are read around the rename; they change nothing.
            if (op != FaultyFileSystem::Op::modificationDate) calls.emplace_back(op, p);
            // The removal stops short, as a crash would stop it.
            return op == FaultyFileSystem::Op::removeAll ? EIO : 0;
        });
        const HandoffStore faultyStore(root, faulty);
        purging ? faultyStore.purge(3600, now) : faultyStore.finish("job");

        // Renamed, the inbox flushed, and only then removed.
        const auto rename = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
            return c.first == FaultyFileSystem::Op::renameWithoutFlush;
        });
        ASSERT_NE(rename, calls.end());
        EXPECT_EQ(rename->second, inbox / "job");
        ASSERT_GE(calls.end() - rename, 3);
        EXPECT_EQ((rename + 1)->first, FaultyFileSystem::Op::sync);
        EXPECT_EQ((rename + 1)->second, inbox);
        EXPECT_EQ((rename + 2)->first, FaultyFileSystem::Op::removeAll);
        const std::string withdrawn = (rename + 2)->second.filename();
        EXPECT_TRUE(withdrawn.starts_with("job.") && withdrawn.ends_with(".partial")) << withdrawn;

        EXPECT_FALSE(present(inbox / "job"));
        EXPECT_TRUE(present(inbox / withdrawn / "job.json"));
        std::filesystem::remove(inbox / withdrawn / ".taken");
        EXPECT_TRUE(store.takePending().empty()) << "a withdrawn job is never taken";
        zuvo::testing::setModified(inbox / withdrawn, now - 3601s);
        store.purge(3600, now);
        EXPECT_TRUE(fs::is_empty(inbox)) << "purge clears it by age";
    }
}

// A consumer claims a job after purge judged it old but before purge withdraws it: the claim
// dates the job anew, so purge gives it back. A claim that comes once the purge has read the
// withdrawn job's date is no claim: the consumer gets nothing, and the job goes.
TEST_F(FinishPurgeTest, PurgeGivesBackAJobClaimedAfterItJudgedItOld) {
    using Op = FaultyFileSystem::Op;
    struct Case {
        const char* name;
        Op claimAt;  // the purge's call on the job before which the consumer claims it
        bool kept;
    };
    const Case cases[] = {
        {"claimed before the withdrawal", Op::renameWithoutFlush, true},
        {"claimed after the date was read again", Op::sync, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeJob("job");
        zuvo::testing::setModified(inbox / "job", std::chrono::system_clock::now() - 24h);
        std::vector<TakenJob> claimed;
        bool claimedOnce = false;
        auto faulty = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path& p) {
            const bool onJob = p == inbox / "job" || p == inbox;
            if (op == c.claimAt && onJob && !claimedOnce) {
                claimedOnce = true;
                claimed = store.takePending();
            }
            return 0;
        });
        HandoffStore(root, faulty).purge(3600, std::chrono::system_clock::now());
        ASSERT_TRUE(claimedOnce);
        if (c.kept) {
            ASSERT_EQ(claimed.size(), 1u);
            EXPECT_TRUE(present(inbox / "job" / ".taken"));
            EXPECT_EQ(testing::readFile(claimed[0].urls.at(0)), "a");
            EXPECT_EQ(std::distance(fs::directory_iterator(inbox), fs::directory_iterator{}), 1);
        } else {
            EXPECT_TRUE(claimed.empty());
            EXPECT_TRUE(fs::is_empty(inbox));
        }
        fs::remove_all(inbox);
    }
}

// The removal waits for the withdrawal to be on disk: were the rename lost in a power loss,
// the job would be back under its name with parts of it removed.
TEST_F(FinishPurgeTest, AWithdrawnJobIsNotRemovedWhenTheInboxCannotBeFlushed) {
    for (const bool purging : {false, true}) {
        SCOPED_TRACE(purging ? "purge" : "finish");
        makeJob("job");
        zuvo::testing::setModified(inbox / "job", now - 3601s);
        auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            return op == FaultyFileSystem::Op::sync && p == inbox ? EIO : 0;
        });
        const HandoffStore faultyStore(root, faulty);
        purging ? faultyStore.purge(3600, now) : faultyStore.finish("job");

        EXPECT_FALSE(present(inbox / "job"));
        std::vector<fs::path> left(fs::directory_iterator(inbox), fs::directory_iterator{});
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].filename().native().ends_with(".partial")) << left[0];
        EXPECT_EQ(testing::readFile(left[0] / "0" / "a"), "a") << "withdrawn whole";
        EXPECT_TRUE(present(left[0] / "job.json"));
        EXPECT_TRUE(store.takePending().empty());

        zuvo::testing::setModified(left[0], now - 3601s);
        store.purge(3600, now);
        EXPECT_TRUE(fs::is_empty(inbox)) << "purge removes it later";
    }
}

TEST_F(FinishPurgeTest, PurgeLeavesAStagingFolderAloneWhileItsWriterHoldsIt) {
    fs::create_directories(inbox / "live.partial" / "0");
    fs::create_directories(inbox / "crashed.partial" / "0");
    for (const char* name : {"live.partial", "crashed.partial"}) {
        zuvo::testing::setModified(inbox / name, now - 3601s);
    }
    auto lock = systemFileSystem()->lockDirectory(inbox / "live.partial");
    store.purge(3600, now);
    store.finish("live.partial");
    EXPECT_TRUE(present(inbox / "live.partial" / "0"));
    EXPECT_FALSE(present(inbox / "crashed.partial"));

    lock.reset();
    store.purge(3600, now);
    EXPECT_TRUE(fs::is_empty(inbox));
}

}  // namespace
}  // namespace zuvo
