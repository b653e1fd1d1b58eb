// A submission to several devices: one whole job each, the files copied once and linked into the
// others, a failure that leaves the jobs before it queued, and the progress it tells.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::FaultyFileSystem;
using testing::TempDir;
using Op = FaultyFileSystem::Op;

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Links are made through /proc/self/fd, which a build chroot may lack.
bool linksPossible() {
    return fs::exists("/proc/self/fd");
}

class SubmitDevices : public ::testing::Test {
  protected:
    SubmitDevices() {
        for (const auto& [name, size] : {std::pair{"photo.jpg", 70000}, {"notes.txt", 300}}) {
            files.push_back(dir / "source" / name);
            testing::writeFile(files.back(), std::string(static_cast<std::size_t>(size), name[0]));
        }
    }

    fs::path inbox() const { return dir / "root" / "inbox"; }

    // Each job is in the inbox, whole, for its device, in the order of `devices`.
    void expectWhole(const std::vector<HandoffJob>& jobs, const std::vector<std::string>& devices) {
        ASSERT_EQ(jobs.size(), devices.size());
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            EXPECT_EQ(jobs[k].deviceId, devices[k]);
            const fs::path job = inbox() / jobs[k].id;
            EXPECT_EQ(decodeJob(testing::readFile(job / "job.json")).deviceId, devices[k]);
            ASSERT_EQ(jobs[k].files.size(), files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(testing::readFile(job / jobs[k].files[i]), testing::readFile(files[i]));
            }
        }
    }

    // The names in the inbox: the jobs, nothing staged.
    std::set<std::string> idsOf(const std::vector<HandoffJob>& jobs) const {
        std::set<std::string> ids;
        for (const auto& job : jobs) ids.insert(job.id);
        return ids;
    }

    TempDir dir;
    std::vector<fs::path> files;
    const std::vector<std::string> devices{"pixel-8", "ipad", "laptop"};
};

TEST_F(SubmitDevices, CopiesOnceAndLinksTheCopyIntoEveryOtherJob) {
    if (!linksPossible()) GTEST_SKIP() << "no /proc/self/fd to link through";
    const SubmitReport report = HandoffStore(dir / "root").submit(files, devices);
    ASSERT_FALSE(report.failure);
    expectWhole(report.jobs, devices);
    EXPECT_EQ(entries(inbox()), idsOf(report.jobs));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const struct stat first = statOf(inbox() / report.jobs[0].id / report.jobs[0].files[i]);
        EXPECT_EQ(first.st_nlink, devices.size());
        EXPECT_EQ(first.st_mode & 07777, 0600u);
        for (const auto& job : report.jobs) {
            EXPECT_EQ(statOf(inbox() / job.id / job.files[i]).st_ino, first.st_ino);
        }
    }
    // Each job is a folder of its own, with a record of its own.
    std::set<ino_t> records;
    for (const auto& job : report.jobs) records.insert(statOf(inbox() / job.id / "job.json").st_ino);
    EXPECT_EQ(records.size(), devices.size());
}

// Finishing or purging one of the linked jobs takes only its names of the files away.
TEST_F(SubmitDevices, RemovingOneJobLeavesTheOthersWhole) {
    for (const bool purge : {false, true}) {
        SCOPED_TRACE(purge ? "purge" : "finish");
        fs::remove_all(inbox());
        const HandoffStore store(dir / "root");
        const SubmitReport report = store.submit(files, devices);
        ASSERT_FALSE(report.failure);
        const std::string& gone = report.jobs[1].id;
        if (purge) {
            // Only the taken one is old enough to go.
            store.takePending();
            for (const auto& job : report.jobs) {
                if (job.id != gone) store.release(job.id);
            }
            EXPECT_TRUE(store.purge(0, Timestamp::clock::now() + std::chrono::hours(1),
                                    HandoffStore::PurgeScope::taken)
                            .empty());
        } else {
            EXPECT_EQ(store.finish(gone).status, EntryOutcome::Status::done);
        }
        const std::vector<HandoffJob> left{report.jobs[0], report.jobs[2]};
        EXPECT_EQ(entries(inbox()), idsOf(left));
        expectWhole(left, {devices[0], devices[2]});
        if (linksPossible()) {
            EXPECT_EQ(statOf(inbox() / left[1].id / left[1].files[0]).st_nlink, 2u);
        }
        // And what a consumer is given of them.
        EXPECT_EQ(store.takePending().size(), 2u);
    }
}

// A failure at one device leaves the jobs published before it queued, says why the rest have
// none, and leaves nothing staged.
TEST_F(SubmitDevices, AFailureLeavesTheEarlierJobsQueuedAndNamesTheRest) {
    struct Case {
        const char* name;
        Op op;
        int nth;  // the call of `op` that fails
        std::size_t queued;
    };
    // Staging folders and their numbered folders are made one after another: the third job's
    // staging folder is the fifth folder made with two files each (2 + 1 + 2 before it).
    const Case cases[] = {
        {"the third job's folder", Op::createDirectory, 7, 2},
        {"the second job's link", Op::linkOrCopy, 1, 1},
        {"the flush of the group", Op::syncAll, 1, 0},
        {"the second job's publishing", Op::rename, 2, 1},
        {"the first job's copy", Op::copyFile, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(inbox());
        int calls = 0;
        const auto faulty = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path&) {
            return op == c.op && ++calls == c.nth ? ENOSPC : 0;
        });
        const SubmitReport report = HandoffStore(dir / "root", faulty).submit(files, devices);
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.jobs.size(), c.queued);
        try {
            std::rethrow_exception(report.failure);
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_space_on_device);
        }
        expectWhole(report.jobs, std::vector<std::string>(devices.begin(),
                                                          devices.begin() + report.jobs.size()));
        EXPECT_EQ(entries(inbox()), idsOf(report.jobs));
    }
}

TEST_F(SubmitDevices, ThrowsNothingAndReportsWhatTheSingleSubmitThrows) {
    const HandoffStore store(dir / "root");
    const auto failureOf = [](const SubmitReport& report) {
        EXPECT_TRUE(report.jobs.empty());
        try {
            std::rethrow_exception(report.failure);
        } catch (const HandoffError& e) {
            return e.kind();
        }
        return HandoffError::Case::malformedRecord;
    };
    EXPECT_EQ(failureOf(store.submit(std::vector<fs::path>{}, devices)),
              HandoffError::Case::noFiles);
    EXPECT_EQ(failureOf(store.submit(std::vector<fs::path>{dir / "source"}, devices)),
              HandoffError::Case::notAFile);
    EXPECT_EQ(failureOf(store.submit(std::string(), devices)), HandoffError::Case::emptyText);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(failureOf(store.submit(files, devices, stop.get_token())),
              HandoffError::Case::cancelled);
    // No device: nothing to do, and nothing made.
    const SubmitReport none =
        HandoffStore(dir / "other").submit(files, std::vector<std::string>{});
    EXPECT_TRUE(none.jobs.empty());
    EXPECT_FALSE(none.failure);
    EXPECT_FALSE(fs::exists(dir / "other"));
}

TEST_F(SubmitDevices, ATextGoesToEveryDevice) {
    const SubmitReport report = HandoffStore(dir / "root").submit(std::string("call me"), devices);
    ASSERT_FALSE(report.failure);
    ASSERT_EQ(report.jobs.size(), devices.size());
    for (std::size_t k = 0; k < devices.size(); ++k) {
        const HandoffJob recorded =
            decodeJob(testing::readFile(inbox() / report.jobs[k].id / "job.json"));
        EXPECT_EQ(recorded.deviceId, devices[k]);
        EXPECT_EQ(recorded.text, "call me");
    }
}

// A stop while the jobs are staged leaves out all of them; one that comes while they are being
// published is too late for any of them.
TEST_F(SubmitDevices, AStopLeavesOutWhatIsNotPublished) {
    struct Case {
        Op op;
        std::size_t queued;
    };
    for (const Case c : {Case{Op::linkOrCopy, 0}, Case{Op::syncAll, 0}, Case{Op::rename, 3}}) {
        SCOPED_TRACE(static_cast<int>(c.op));
        fs::remove_all(inbox());
        std::stop_source stop;
        const auto faulty = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path&) {
            if (op == c.op) stop.request_stop();
            return 0;
        });
        const SubmitReport report =
            HandoffStore(dir / "root", faulty).submit(files, devices, stop.get_token());
        EXPECT_EQ(report.jobs.size(), c.queued);
        EXPECT_EQ(static_cast<bool>(report.failure), c.queued == 0);
        EXPECT_EQ(entries(inbox()), idsOf(report.jobs));
    }
}

// More devices than one group's descriptors: later groups link to the first job's copies too.
TEST_F(SubmitDevices, ManyDevicesAreServedInGroupsWithinTheDescriptors) {
    std::vector<std::string> many;
    for (int k = 0; k < 40; ++k) many.push_back("device-" + std::to_string(k));
    SubmitReport report;
    {
        // Room for the smallest budget, 64, twice: groups of (64 - 2) / 5 = 12 jobs.
        const testing::DescriptorLimit limit(128);
        report = HandoffStore(dir / "root").submit(files, many);
    }
    ASSERT_FALSE(report.failure);
    expectWhole(report.jobs, many);
    if (linksPossible()) {
        const auto& last = report.jobs.back();
        EXPECT_EQ(statOf(inbox() / last.id / last.files[0]).st_nlink, many.size());
    }
}

TEST_F(SubmitDevices, TellsItsProgressOnTheSubmittingThread) {
    // Large enough for several pieces of a copy.
    testing::writeFile(files[0], std::string(std::size_t{40} << 20, 'p'));
    const std::uint64_t total = (std::uint64_t{40} << 20) + 300;
    std::vector<SubmitProgress> told;
    const auto self = std::this_thread::get_id();
    bool elsewhere = false;
    const SubmitReport report = HandoffStore(dir / "root").submit(
        files, devices, {}, [&](const SubmitProgress& progress) {
            elsewhere = elsewhere || std::this_thread::get_id() != self;
            told.push_back(progress);
        });
    ASSERT_FALSE(report.failure);
    EXPECT_FALSE(elsewhere);
    ASSERT_GE(told.size(), 4u);
    EXPECT_EQ(told.front().bytesCopied, 0u);
    EXPECT_EQ(told.front().bytesTotal, total);
    std::vector<std::size_t> devicesTold;
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_LE(told[i].bytesCopied, told[i].bytesTotal);
        if (i > 0) {
            EXPECT_GE(told[i].bytesCopied, told[i - 1].bytesCopied);
        }
        if (devicesTold.empty() || devicesTold.back() != told[i].device) {
            devicesTold.push_back(told[i].device);
        }
    }
    EXPECT_EQ(devicesTold, (std::vector<std::size_t>{0, 1, 2}));
    if (linksPossible()) {
        // The links copy nothing.
        EXPECT_EQ(told.back().bytesCopied, total);
        EXPECT_EQ(told.back().bytesTotal, total);
    }
    // A callback that throws changes nothing of the submission.
    const SubmitReport again = HandoffStore(dir / "root").submit(
        files, devices, {}, [](const SubmitProgress&) { throw std::runtime_error("no"); });
    EXPECT_FALSE(again.failure);
    EXPECT_EQ(again.jobs.size(), devices.size());
}

// A copy whose original has lost its name (its job finished meanwhile) cannot be linked: the
// new name gets a copy of it, whole.
TEST(LinkOrCopy, CopiesAnOriginalThatHasNoNameLeft) {
    TempDir tmp;
    const std::string content(300000, 'x');
    testing::writeFile(tmp / "source", content);
    const auto files = systemFileSystem();
    const auto first = files->openDirectory(tmp.path());
    fs::create_directory(tmp / "other");
    const auto other = files->openDirectory(tmp / "other");
    auto original = first->copyFile(tmp / "source", "copy");
    const auto linked = other->linkOrCopy(*original, "linked");
    if (linksPossible()) {
        EXPECT_EQ(linked, nullptr);
        EXPECT_EQ(statOf(tmp / "copy").st_ino, statOf(tmp / "other" / "linked").st_ino);
    }
    first->removeFile("copy");
    other->removeFile("linked");
    std::uint64_t told = 0;
    const auto copied =
        other->linkOrCopy(*original, "copied", {}, [&](std::uint64_t done) { told = done; });
    ASSERT_NE(copied, nullptr);
    copied->sync();
    EXPECT_EQ(testing::readFile(tmp / "other" / "copied"), content);
    EXPECT_EQ(statOf(tmp / "other" / "copied").st_nlink, 1u);
    EXPECT_EQ(told, content.size());
    EXPECT_THROW(other->linkOrCopy(*original, "copied"), std::system_error);
}

}  // namespace
}  // namespace zuvo
