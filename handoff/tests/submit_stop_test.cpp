// A submission asked to stop: at each of its file-system calls in turn, the stop leaves the
// job whole or leaves nothing, and nothing more is copied or published once it has come.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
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

class SubmitStop : public ::testing::Test {
  protected:
    SubmitStop() {
        for (const char* name : {"a.txt", "b.pdf", "c.jpg"}) {
            files.push_back(dir / "source" / name);
            testing::writeFile(files.back(), std::string("content of ") + name);
        }
    }

    fs::path inbox() const { return dir / "root" / "inbox"; }

    // The job is in the inbox, alone and whole: its record and a copy of each file.
    void expectWhole(const HandoffJob& job) {
        EXPECT_EQ(entries(inbox()), std::set<std::string>{job.id});
        const fs::path jobDir = inbox() / job.id;
        HandoffJob recorded = decodeJob(testing::readFile(jobDir / "job.json"));
        recorded.createdAt = job.createdAt;
        EXPECT_EQ(recorded, job);
        ASSERT_EQ(job.files.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(testing::readFile(jobDir / job.files[i]), testing::readFile(files[i]));
        }
    }

    TempDir dir;
    std::vector<fs::path> files;
};

TEST_F(SubmitStop, AStopAtEveryCallLeavesTheWholeJobOrNothing) {
    // Every run makes the inbox, and nothing more, in the same calls.
    fs::create_directories(dir / "root");
    std::vector<Op> calls;
    const auto recorder = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path&) {
        calls.push_back(op);
        return 0;
    });
    HandoffStore(dir / "root", recorder).submit(files, "d", std::stop_source().get_token());
    const auto rename = std::find(calls.begin(), calls.end(), Op::rename);
    ASSERT_NE(rename, calls.end());
    const auto publishing = static_cast<std::size_t>(rename - calls.begin());
    fs::remove_all(inbox());

    for (std::size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE("stopped at call " + std::to_string(k));
        std::stop_source stop;
        std::size_t seen = 0;
        std::vector<Op> after;  // the calls after the stop's
        const auto stopping = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path&) {
            if (seen > k) after.push_back(op);
            if (seen++ == k) stop.request_stop();  // just before the call goes ahead
            return 0;
        });
        std::optional<HandoffJob> job;
        try {
            job = HandoffStore(dir / "root", stopping).submit(files, "d", stop.get_token());
        } catch (const HandoffError& e) {
            EXPECT_EQ(e.kind(), HandoffError::Case::cancelled);
        }
        // A stop that reaches the rename can no longer keep the job back.
        EXPECT_EQ(job.has_value(), k >= publishing);
        if (job) {
            expectWhole(*job);
        } else {
            EXPECT_EQ(entries(inbox()), std::set<std::string>{}) << "the staging folder is gone";
        }
        // The copy under way gives up on the stop, and nothing more is copied or written.
        EXPECT_LE(std::count(after.begin(), after.end(), Op::copyFile), 1);
        for (const Op written : {Op::createFile, Op::rename}) {
            EXPECT_EQ(std::count(after.begin(), after.end(), written), 0);
        }
        if (calls[k] != Op::syncAll) {  // asked once for each item that it flushes
            EXPECT_EQ(std::count(after.begin(), after.end(), Op::syncAll), 0);
        }
        fs::remove_all(inbox());
    }
}

TEST_F(SubmitStop, AStopBeforeTheSubmissionCreatesNothing) {
    std::stop_source stop;
    stop.request_stop();
    try {
        HandoffStore(dir / "root").submit(files, "d", stop.get_token());
        ADD_FAILURE() << "the submission succeeded";
    } catch (const HandoffError& e) {
        EXPECT_EQ(e.kind(), HandoffError::Case::cancelled);
    }
    EXPECT_FALSE(fs::exists(dir / "root"));
}

// The copy under way hears the stop itself: it gives up instead of running to its end.
TEST_F(SubmitStop, TheCopyUnderWayGivesUpOnTheStop) {
    std::stop_source stop;
    const auto watching = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path&) {
        if (op == Op::copyFile) stop.request_stop();
        return 0;
    });
    std::error_code copyFailure;
    watching->copyFailed = [&](std::error_code code) { copyFailure = code; };
    try {
        HandoffStore(dir / "root", watching).submit(files, "d", stop.get_token());
        ADD_FAILURE() << "the submission succeeded";
    } catch (const HandoffError& e) {
        EXPECT_EQ(e.kind(), HandoffError::Case::cancelled);
    }
    EXPECT_EQ(copyFailure, std::errc::operation_canceled);
    EXPECT_EQ(entries(inbox()), std::set<std::string>{});
}

}  // namespace
}  // namespace zuvo
