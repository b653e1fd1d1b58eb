#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <thread>

#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> takenIds(const std::string& out) {
    std::vector<std::string> ids;
    for (const auto& line : lines(out)) ids.push_back(nlohmann::json::parse(line)["job"]["id"]);
    return ids;
}

TEST_F(ToolTest, TakeMaxClaimsTheFirstJobsOnly) {
    std::vector<std::string> jobs = {sendText("a", "1"), sendText("b", "2"), sendText("c", "3")};
    std::sort(jobs.begin(), jobs.end());

    RunResult first = runOnStore({"take", "--max", "2"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(takenIds(first.out), (std::vector<std::string>{jobs[0], jobs[1]}));
    EXPECT_FALSE(fs::exists(inbox() / jobs[2] / ".taken"));

    RunResult rest = runOnStore({"take", "--max=5"});
    EXPECT_EQ(takenIds(rest.out), std::vector<std::string>{jobs[2]});
}

// Accepts the first `lines` lines, then fails every write, as a full disk or a closed pipe does.
class FailingAfterLines : public std::streambuf {
  public:
    explicit FailingAfterLines(std::size_t lines) : linesLeft_(lines) {}
    const std::string& written() const { return written_; }

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) {
            if (linesLeft_ == 0) return i;
            written_ += s[i];
            if (s[i] == '\n') --linesLeft_;
        }
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

  private:
    std::size_t linesLeft_;
    std::string written_;
};

TEST_F(ToolTest, TakeLeavesPendingWhatItCouldNotWrite) {
    std::vector<std::string> jobs = {sendText("a", "1"), sendText("b", "2"), sendText("c", "3")};
    std::sort(jobs.begin(), jobs.end());
    for (const std::size_t accepted : {0u, 1u}) {
        SCOPED_TRACE(accepted);
        FailingAfterLines buffer(accepted);
        std::ostream out(&buffer);
        std::istringstream in;
        std::ostringstream err;
        const std::vector<std::string> words = {"--store", store().native(), "take"};
        EXPECT_EQ(run(words, in, out, err, [this] { return now; }), 1);
        EXPECT_THAT(err.str(), ::testing::HasSubstr("stays pending"));
        const auto written = takenIds(buffer.written());
        EXPECT_EQ(written.size(), accepted);
        // The job whose line failed, and every later one, can still be taken.
        std::vector<std::string> rest = takenIds(runOnStore({"take"}).out);
        rest.insert(rest.begin(), written.begin(), written.end());
        EXPECT_EQ(rest, jobs);
        for (const auto& job : jobs) fs::remove(inbox() / job / ".taken");
    }
}

// A job whose record carries another job's id: a line that cannot be written gives back the
// claim of the directory that was taken, not that of the id it records.
TEST_F(ToolTest, TakeGivesBackTheClaimOfTheDirectoryItTook) {
    const std::string other = sendText("phone", "other");
    fs::create_directories(inbox() / "0-misnamed");
    writeFile(
        inbox() / "0-misnamed" / "job.json",
        R"({"id":")" + other +
            R"(","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z","files":[],"text":"x"})");
    writeFile(inbox() / other / ".taken", "");  // claimed by someone else, who delivers it

    FailingAfterLines buffer(0);
    std::ostream out(&buffer);
    std::istringstream in;
    std::ostringstream err;
    const std::vector<std::string> words = {"--store", store().native(), "take"};
    EXPECT_EQ(run(words, in, out, err, [this] { return now; }), 1);
    EXPECT_FALSE(fs::exists(inbox() / "0-misnamed" / ".taken")) << "pending again";
    EXPECT_TRUE(fs::exists(inbox() / other / ".taken")) << "the other claim stays";
}

// Once the job is queued, sending again would queue it twice: a failure to print its id is
// reported as such, with the id, and a status of its own.
TEST_F(ToolTest, SendWhoseIdCannotBeWrittenSaysTheJobWasQueued) {
    {
        FailingAfterLines buffer(0);
        std::ostream out(&buffer);
        std::istringstream in;
        std::ostringstream err;
        const std::vector<std::string> words = {"--store", store().native(), "send", "--to",
                                                "phone",   "--text",         "hello"};
        EXPECT_EQ(run(words, in, out, err, [this] { return now; }), 3);
        std::vector<std::string> queued;
        for (const auto& entry : fs::directory_iterator(inbox()))
            queued.push_back(entry.path().filename());
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(err.str(), "zuvo-handoff: The job " + queued[0] +
                                 " was queued, but its id couldn't be written to the output\n");
    }
    RunResult help = runTool({"send", "--help"});
    EXPECT_THAT(help.out, ::testing::HasSubstr("exit status is 3"));
}

// Where a waiting take starts from: the store's root or its inbox may not exist yet.
enum class Start { noRoot, rootWithoutInbox, emptyInbox };

class TakeWaitTest : public ToolTest, public ::testing::WithParamInterface<Start> {
  protected:
    void SetUp() override {
        if (GetParam() == Start::rootWithoutInbox) fs::create_directories(store());
        if (GetParam() == Start::emptyInbox) fs::create_directories(inbox());
    }
};

// A safety net only: a waiting take that missed the job fails the test instead of hanging it.
const std::string kLongTimeout = "300";

TEST_P(TakeWaitTest, TakesAJobSentWhileItWaits) {
    auto waiting = std::async(std::launch::async, [this] {
        return runOnStore({"take", "--wait", "--timeout", kLongTimeout});
    });
    // Whether the waiting take has armed its watch yet or not, it gets the job.
    const std::string job = sendText("phone", "hello");
    RunResult r = waiting.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(takenIds(r.out), std::vector<std::string>{job});
    EXPECT_TRUE(fs::exists(inbox() / job / ".taken"));
}

TEST_P(TakeWaitTest, TimesOutWithStatusOneWhenNoJobComes) {
    RunResult r = runOnStore({"take", "--wait", "--timeout", "0.01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Stores, TakeWaitTest,
                         ::testing::Values(Start::noRoot, Start::rootWithoutInbox,
                                           Start::emptyInbox));

TEST_F(ToolTest, TakeWaitReturnsAtOnceWhenJobsArePending) {
    const std::string a = sendText("phone", "a");
    const std::string b = sendText("phone", "b");
    RunResult r = runOnStore({"take", "--wait", "--timeout", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(takenIds(r.out).size(), 2u);

    const std::string c = sendText("phone", "c");
    RunResult one = runOnStore({"take", "--wait", "--max", "1"});
    EXPECT_EQ(takenIds(one.out), std::vector<std::string>{c});
}

TEST_F(ToolTest, TakeWaitIgnoresWhatIsNoJob) {
    // A staging directory, a stray file and a taken job are there, and more of them arrive while
    // it waits: none ends the wait; the job that follows does.
    const std::string taken = sendText("phone", "taken");
    ASSERT_EQ(runOnStore({"take"}).status, 0);
    fs::create_directories(inbox() / "0123456789abcdef0123456789abcdef0123.partial");
    writeFile(inbox() / "stray.txt", "x");

    auto waiting = std::async(std::launch::async, [this] {
        return runOnStore({"take", "--wait", "--timeout", kLongTimeout});
    });
    fs::create_directories(inbox() / "fedcba9876543210fedcba9876543210fedc.partial");
    writeFile(inbox() / "stray2.txt", "x");
    const std::string job = sendText("phone", "hello");
    RunResult r = waiting.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(takenIds(r.out), std::vector<std::string>{job});
}

TEST_F(ToolTest, TakeWaitFollowsAnInboxThatIsRemovedAndMadeAgain) {
    fs::create_directories(inbox());
    auto waiting = std::async(std::launch::async, [this] {
        return runOnStore({"take", "--wait", "--timeout", kLongTimeout});
    });
    fs::remove_all(store());
    const std::string job = sendText("phone", "hello");
    RunResult r = waiting.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(takenIds(r.out), std::vector<std::string>{job});
}

}  // namespace
}  // namespace zuvo::cli::testing
