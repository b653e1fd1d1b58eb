#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <thread>

#include "escaped_name.hpp"
#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;

// A safety net only: a waiting take that missed the job fails the test instead of hanging it.
const std::string kLongTimeout = "300";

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
        // The line cut short, and the rest of the batch after it, are given back.
        EXPECT_EQ(err.str(), "zuvo-handoff: Couldn't write the job \u201c" + jobs[accepted] +
                                 "\u201d to the output; it and the " +
                                 std::to_string(jobs.size() - accepted - 1) +
                                 " after it stay pending\n");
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

// A line cut in the middle of a batch: the lines before it were written whole and their jobs
// stay taken; the job of the line cut short and every later one stay pending.
TEST_F(ToolTest, ATakeCutShortMidLineGivesBackExactlyTheJobsNotWrittenWhole) {
    std::vector<std::string> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back(sendText("phone", "job " + std::to_string(i)));
    std::sort(jobs.begin(), jobs.end());
    // Two lines and part of the third.
    struct CutShort : std::streambuf {
        std::string written;
        std::size_t room = 0;
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            const auto taken = std::min<std::size_t>(room, static_cast<std::size_t>(n));
            written.append(s, taken);
            room -= taken;
            return static_cast<std::streamsize>(taken);
        }
    } buffer;
    const std::string firstLines = runOnStore({"take", "--max", "2"}).out;
    for (int i = 0; i < 2; ++i) fs::remove(inbox() / jobs[static_cast<std::size_t>(i)] / ".taken");
    buffer.room = firstLines.size() + 10;
    std::ostream out(&buffer);
    std::istringstream in;
    std::ostringstream err;
    const std::vector<std::string> words = {"--store", store().native(), "take"};
    EXPECT_EQ(run(words, in, out, err, [this] { return now; }), 1);
    EXPECT_EQ(takenIds(buffer.written.substr(0, firstLines.size())),
              (std::vector<std::string>{jobs[0], jobs[1]}));
    EXPECT_TRUE(fs::exists(inbox() / jobs[0] / ".taken"));
    EXPECT_TRUE(fs::exists(inbox() / jobs[1] / ".taken"));
    for (std::size_t i = 2; i < jobs.size(); ++i) {
        EXPECT_FALSE(fs::exists(inbox() / jobs[i] / ".taken")) << i;
    }
}

// The line names the job's entry, which finish and release take: a hand-written record whose
// id differs from its directory is finished by that name.
TEST_F(ToolTest, TheLineNamesTheEntryThatFinishAndReleaseTake) {
    fs::create_directories(inbox() / "hand-made");
    writeFile(inbox() / "hand-made" / "job.json",
              R"({"id":"other-id","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z",)"
              R"("files":[],"text":"x"})");
    writeFile(store() / "devices.json", "[]");
    const auto line = nlohmann::json::parse(runOnStore({"take"}).out);
    EXPECT_EQ(line["job"]["id"], "other-id");
    ASSERT_EQ(line["name"], "hand-made");

    RunResult released = runOnStore({"release", "hand-made"});
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_EQ(released.err, "");
    EXPECT_EQ(nlohmann::json::parse(runOnStore({"take"}).out)["name"], "hand-made");
    RunResult finished = runOnStore({"finish", "hand-made"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
    EXPECT_FALSE(fs::exists(inbox() / "hand-made"));
}

// Names and paths that JSON cannot hold as they are: a store under a folder whose name isn't
// UTF-8, and hand-made entries whose names aren't, or begin with the escape's "%". Each line is
// valid UTF-8, each path in it names its copy exactly, and each name is released and finished
// as printed.
TEST_F(ToolTest, EveryPathAndNameThatTakePrintsLeadsToItsFileOrJob) {
    const fs::path root = dir() / "caf\xe9" / "store";
    const std::vector<std::string> store = {"--store", root.native()};
    const auto tool = [&](std::vector<std::string> words) {
        words.insert(words.begin(), store.begin(), store.end());
        return runTool(words);
    };
    writeFile(dir() / "report.pdf", "pdf");
    ASSERT_EQ(tool({"send", "--to", "phone", (dir() / "report.pdf").native()}).status, 0);
    for (const std::string name : {"hand\xff-made", "%41", "\xe9t\xe9"}) {
        writeFile(root / "inbox" / name / "0" / "notes.txt", "notes of " + name);
        writeFile(root / "inbox" / name / "job.json",
                  R"({"id":"x","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z",)"
                  R"("files":["0/notes.txt"]})");
    }

    const auto take = [&] {
        RunResult taken = tool({"take"});
        EXPECT_EQ(taken.status, 0) << taken.err;
        std::map<std::string, std::string> printed;  // the entry's bytes, its printed name
        for (const auto& text : lines(taken.out)) {
            const auto line = nlohmann::json::parse(text);  // strict: refuses invalid UTF-8
            const std::string name = line["name"];
            const auto entry = nameFromArgument(name);
            EXPECT_TRUE(entry && fs::is_directory(root / "inbox" / *entry)) << name;
            for (const auto& url : line["urls"]) {
                const auto path = nameFromArgument(url.get<std::string>());
                EXPECT_TRUE(path && fs::is_regular_file(*path)) << url;
                if (entry && path && *entry != line["job"]["id"]) {
                    EXPECT_EQ(readFile(*path), "notes of " + *entry);
                }
            }
            if (entry) printed[*entry] = name;
        }
        return printed;
    };
    auto printed = take();
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_EQ(printed.at("hand\xff-made"), "%hand%FF-made");
    EXPECT_EQ(printed.at("%41"), "%%2541");

    std::vector<std::string> names;
    for (const auto& [entry, name] : printed) names.push_back(name);
    std::vector<std::string> words = {"release"};
    words.insert(words.end(), names.begin(), names.end());
    RunResult released = tool(words);
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_EQ(take(), printed) << "all given back";
    words[0] = "finish";
    RunResult finished = tool(words);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_TRUE(fs::is_empty(root / "inbox"));
}

TEST_F(ToolTest, ReleaseSaysWhatIsNotThereOrNotTaken) {
    const std::string pending = sendText("phone", "a");
    RunResult notTaken = runOnStore({"release", pending});
    EXPECT_EQ(notTaken.status, 0);
    EXPECT_EQ(notTaken.err,
              "zuvo-handoff: The job \u201c" + pending + "\u201d wasn't taken; it stays pending\n");
    RunResult gone = runOnStore({"release", "no-such-job", pending});
    EXPECT_EQ(gone.status, 1);
    EXPECT_THAT(gone.err, ::testing::StartsWith(
                              "zuvo-handoff: No job \u201cno-such-job\u201d in the inbox\n"));
    EXPECT_EQ(gone.out, "");
}

// Whether this process watches a directory with inotify: a waiting take has armed its watch.
bool watchingWithInotify() {
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(fd.path(), error).native() != "anon_inode:inotify") continue;
        if (readFile(fs::path("/proc/self/fdinfo") / fd.path().filename()).find("inotify wd:") !=
            std::string::npos) {
            return true;
        }
    }
    return false;
}

// A job given back becomes pending without any entry moving into the inbox: a take that waits
// already is woken by the release all the same.
TEST_F(ToolTest, AReleaseWakesATakeThatWaits) {
    const std::string job = sendText("phone", "hello");
    ASSERT_EQ(takenIds(runOnStore({"take"}).out), std::vector<std::string>{job});
    ASSERT_FALSE(watchingWithInotify());
    auto waiting = std::async(std::launch::async, [this] {
        return runOnStore({"take", "--wait", "--timeout", "60"});
    });
    while (!watchingWithInotify()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Past its look at the inbox, which finds nothing pending, and waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(runOnStore({"release", job}).status, 0);
    RunResult waited = waiting.get();
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(takenIds(waited.out), std::vector<std::string>{job});
}

// An entry that take passes over is said on standard error, once for the whole of a take, also
// one that waits and looks again; standard output keeps its form.
TEST_F(ToolTest, TakeNamesWhatItPassesOverOnce) {
    fs::create_directories(inbox() / "a-no-record");
    fs::create_directories(inbox() / "b-missing-file");
    writeFile(inbox() / "b-missing-file" / "job.json",
              R"({"id":"b","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z",)"
              R"("files":["0/photo.jpg"]})");
    RunResult r = runOnStore({"take"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zuvo-handoff: Skipped \u201ca-no-record\u201d: its record couldn't be read: No such "
              "file or directory\n"
              "zuvo-handoff: Skipped \u201cb-missing-file\u201d: its file \u201c0/photo.jpg\u201d "
              "is missing\n");

    // A waiting take looks again at each move into the inbox: what it said, it says once.
    auto waiting = std::async(std::launch::async, [this] {
        return runOnStore({"take", "--wait", "--timeout", kLongTimeout});
    });
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(dir() / ("c-" + std::to_string(i)));
        fs::rename(dir() / ("c-" + std::to_string(i)), inbox() / ("c-" + std::to_string(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string job = sendText("phone", "hello");
    RunResult waited = waiting.get();
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(takenIds(waited.out), std::vector<std::string>{job});
    for (const std::string name : {"a-no-record", "c-0", "c-1", "c-2"}) {
        std::size_t count = 0;
        for (auto at = waited.err.find(name); at != std::string::npos;
             at = waited.err.find(name, at + 1)) {
            ++count;
        }
        EXPECT_LE(count, 1u) << name << " in " << waited.err;
    }
    EXPECT_THAT(waited.err, ::testing::HasSubstr("a-no-record"));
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
    EXPECT_EQ(r.err, "zuvo-handoff: Timed out after 0.01 seconds: no job to take\n");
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

// An inbox that is a link counts as none: a waiting take waits for a real one, and is not led
// into the link's target.
TEST_F(ToolTest, TakeWaitDoesNotFollowAnInboxThatIsALink) {
    fs::create_directories(dir() / "elsewhere");
    fs::create_directories(store());
    fs::create_directory_symlink(dir() / "elsewhere", inbox());
    auto waiting = std::async(std::launch::async, [this] {
        return runOnStore({"take", "--wait", "--timeout", kLongTimeout});
    });
    // A job moved into the link's target is not the store's.
    fs::create_directories(dir() / "job");
    writeFile(dir() / "job" / "job.json",
              R"({"id":"x","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z","files":[]})");
    fs::rename(dir() / "job", dir() / "elsewhere" / "job");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::remove(inbox());
    const std::string job = sendText("phone", "hello");
    RunResult r = waiting.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(takenIds(r.out), std::vector<std::string>{job});
    EXPECT_FALSE(fs::exists(dir() / "elsewhere" / "job" / ".taken"));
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
