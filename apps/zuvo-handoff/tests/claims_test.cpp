// The commands of a consumer that names itself: take --consumer, claimed, release --consumer,
// renew and export.

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<std::string> namesIn(const std::string& out) {
    std::vector<std::string> names;
    for (const auto& line : lines(out)) names.push_back(nlohmann::json::parse(line).at("name"));
    return names;
}

class ClaimsToolTest : public ToolTest {
  protected:
    // Queues the file `name` holding `content` and returns the job's id.
    std::string sendFile(const std::string& name, const std::string& content) const {
        writeFile(dir() / "src" / name, content);
        const RunResult r = runOnStore({"send", "--to", "phone", (dir() / "src" / name).native()});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }
};

// A restarted consumer prints its claims again, as take printed them, and can give them all back;
// claims of another consumer, or of none, are not its own.
TEST_F(ClaimsToolTest, AConsumerPrintsItsClaimsAgainAndGivesThemBack) {
    sendText("phone", "one");
    sendText("phone", "two");
    const RunResult taken = runOnStore({"take", "--consumer", "companion"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    ASSERT_EQ(lines(taken.out).size(), 2u);
    const std::string other = sendText("phone", "three");
    ASSERT_EQ(runOnStore({"take"}).status, 0);

    const RunResult status = runOnStore({"status", "--json"});
    std::multiset<std::string> consumers;
    for (const auto& line : lines(status.out)) {
        const auto entry = nlohmann::json::parse(line);
        consumers.insert(entry["consumer"].is_null() ? "-" : entry["consumer"].get<std::string>());
    }
    EXPECT_EQ(consumers, (std::multiset<std::string>{"-", "companion", "companion"}));

    const RunResult again = runOnStore({"claimed", "--consumer", "companion"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, taken.out) << "the same lines, in the same order";
    EXPECT_EQ(runOnStore({"claimed", "--consumer", "someone"}).out, "");

    const RunResult released = runOnStore({"release", "--consumer", "companion"});
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_EQ(released.out + released.err, "");
    EXPECT_EQ(runOnStore({"claimed", "--consumer", "companion"}).out, "");
    const RunResult retaken = runOnStore({"take"});
    EXPECT_EQ(namesIn(retaken.out), namesIn(taken.out)) << "pending again";
    EXPECT_TRUE(fs::exists(inbox() / other / ".taken")) << "another's claim stays";
}

TEST_F(ClaimsToolTest, ConsumerNamesAndArgumentsAreChecked) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"claimed"}, "--consumer is required"},
        {{"take", "--consumer", "two\nlines"}, "holds a line break"},
        {{"take", "--consumer", std::string(256, 'x')}, "longer than 255 bytes"},
        {{"claimed", "--consumer", ""}, "is empty"},
        {{"release"}, "release needs NAME... or --consumer NAME"},
        {{"release", "--consumer", "c", "job"}, "excludes"},
        {{"renew"}, "NAME is required"},
        {{"export", "job"}, "DIR is required"},
    };
    for (const auto& c : cases) {
        const RunResult r = runOnStore(c.words);
        EXPECT_EQ(r.status, 2) << c.words.front();
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.words.front();
    }
}

// Renewing a claim that is gone (released, finished, taken over) is an error for a consumer: the
// job is no longer its to deliver.
TEST_F(ClaimsToolTest, RenewSaysWhenThereIsNoClaimToRenew) {
    const std::string taken = sendText("phone", "taken");
    ASSERT_EQ(runOnStore({"take"}).status, 0);
    const std::string pending = sendText("phone", "pending");
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(2);
    setModified(inbox() / taken, old);

    const RunResult r = runOnStore({"renew", taken, pending, "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err),
              (std::vector<std::string>{"zuvo-handoff: The job \u201c" + pending +
                                            "\u201d isn't taken; there is no claim to renew",
                                        "zuvo-handoff: No job \u201cmissing\u201d in the inbox"}));
    EXPECT_GT(fs::last_write_time(inbox() / taken),
              fs::file_time_type::clock::now() - std::chrono::minutes(1))
        << "dated anew";
    EXPECT_EQ(runOnStore({"renew", taken}).status, 0);
}

// export copies a taken job's files, names kept, into a folder; what it cannot do whole leaves
// nothing there.
TEST_F(ClaimsToolTest, ExportCopiesATakenJobsFilesOrNothing) {
    const std::string job = sendFile("report.pdf", "pdf bytes");
    const std::string text = sendText("phone", "a note");
    const std::string pending = sendFile("later.txt", "later");
    ASSERT_EQ(runOnStore({"take"}).status, 0);
    ASSERT_EQ(runOnStore({"release", pending}).status, 0);

    const fs::path out = dir() / "out";
    fs::create_directories(out);
    EXPECT_EQ(runOnStore({"export", job, out.native()}).status, 0);
    EXPECT_EQ(readFile(out / "0" / "report.pdf"), "pdf bytes");
    EXPECT_EQ(runOnStore({"export", text, (dir() / "none").native() + "/.."}).status, 1);
    fs::create_directories(dir() / "text");
    EXPECT_EQ(runOnStore({"export", text, (dir() / "text").native()}).status, 0);
    EXPECT_TRUE(fs::is_empty(dir() / "text")) << "a text job has no files";

    const RunResult twice = runOnStore({"export", job, out.native()});
    EXPECT_EQ(twice.status, 1);
    EXPECT_THAT(twice.err, HasSubstr("Couldn't export the job"));
    EXPECT_EQ(readFile(out / "0" / "report.pdf"), "pdf bytes") << "what was there stays";

    const RunResult notTaken = runOnStore({"export", pending, out.native()});
    EXPECT_EQ(notTaken.status, 1);
    EXPECT_THAT(notTaken.err, HasSubstr("isn't taken"));
    EXPECT_EQ(runOnStore({"export", "missing", out.native()}).status, 1);
    const RunResult noFolder = runOnStore({"export", job, (dir() / "nowhere").native()});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(zuvo::testing::entries(out), std::set<std::string>{"0"});
}

// Links in a taken job's folder that lead to the user's private files (a job folder swapped for
// such a one after the take, by a neighbour who may write in the inbox): export copies none of
// them, and takes away what it copied before it met one.
TEST_F(ClaimsToolTest, ExportNeverCopiesFromOutsideTheJob) {
    writeFile(dir() / "src" / "notes.txt", "notes");
    writeFile(dir() / "src" / "photo.jpg", "jpeg");
    const RunResult sent =
        runOnStore({"send", "--to", "phone", (dir() / "src" / "notes.txt").native(),
                    (dir() / "src" / "photo.jpg").native()});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string job = sent.out.substr(0, sent.out.find('\n'));
    ASSERT_EQ(runOnStore({"take"}).status, 0);
    writeFile(dir() / "private" / "photo.jpg", "secret");
    const fs::path folder = inbox() / job;
    for (const bool onTheWay : {false, true}) {
        SCOPED_TRACE(onTheWay ? "a link on the way" : "a link at the file");
        fs::remove_all(folder / "1");
        if (onTheWay) {
            fs::create_directory_symlink(dir() / "private", folder / "1");
        } else {
            fs::create_directories(folder / "1");
            fs::create_symlink(dir() / "private" / "photo.jpg", folder / "1" / "photo.jpg");
        }
        const fs::path out = dir() / (onTheWay ? "out-way" : "out-file");
        fs::create_directories(out);
        const RunResult r = runOnStore({"export", job, out.native()});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("Couldn't export the job"));
        EXPECT_TRUE(fs::is_empty(out)) << "nothing of it is left";
    }
}

}  // namespace
}  // namespace zuvo::cli::testing
