/*
 * Runs the status command over inboxes made on disk, and the printing functions beneath it over
 * entries built in memory. The cases on disk fill the inbox with jobs and odd entries, stamp them
 * relative to the fixture's `now`, then compare the parsed lines with what they expect. Stamping
 * has to come last, because adding something to a folder changes its modification time. Several
 * cases run take afterwards, to show that status claimed nothing and that both commands judge
 * entries alike.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "escaped_name.hpp"
#include "status.hpp"
#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Runs of spaces count as one separator, so the padding between columns is lost here and alignment
// needs a check of its own.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string w; in >> w;) result.push_back(w);
    return result;
}

// The words of a line before the reason that ends it, in parentheses, and that reason.
std::pair<std::vector<std::string>, std::string> wordsAndReason(const std::string& line) {
    const std::size_t open = line.find(" (");
    if (open == std::string::npos || !line.ends_with(')')) return {words(line), ""};
    // Drops the " (" and the final ")": in "x unreadable 0s (gone)" `open` is 15 and the size 22,
    // which leaves the 4 characters of "gone".
    return {words(line.substr(0, open)), line.substr(open + 2, line.size() - open - 3)};
}

TEST_F(ToolTest, StatusShowsEachEntryWithoutClaimingAny) {
    const std::string taken = sendText("tablet", "hi");
    // Taken before the second job is sent, so that this claim falls on the tablet's job alone.
    ASSERT_EQ(lines(runOnStore({"take"}).out).size(), 1u);
    writeFile(dir() / "a.txt", "a");
    writeFile(dir() / "b.txt", "b");
    RunResult sent = runOnStore(
        {"send", "--to", "phone", (dir() / "a.txt").native(), (dir() / "b.txt").native()});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string pending = sent.out.substr(0, 36);

    // A name of 36 hexadecimal digits and ".partial" is expected to show as staging, with neither
    // device nor file count.
    const std::string staging = "0123456789abcdef0123456789abcdef0123.partial";
    fs::create_directories(inbox() / staging / "0");
    fs::create_directories(inbox() / "broken");
    writeFile(inbox() / "broken" / "job.json", "{\"id\":");
    writeFile(inbox() / "stray.txt", "x");
    fs::create_directory_symlink(inbox() / pending, inbox() / "link");

    setModified(inbox() / pending, now - seconds(12));
    setModified(inbox() / taken, now - seconds(3 * 60 + 5));
    // 2 hours, 10 minutes and 59 seconds must show as 2h10m: the seconds are cut off, not rounded
    // up.
    setModified(inbox() / staging, now - seconds(2 * 3600 + 10 * 60 + 59));
    setModified(inbox() / "broken", now - seconds(4 * 86400 + 3600));
    setModified(inbox() / "stray.txt", now + seconds(7));
    // This has to stamp the link itself. Were the link followed, the pending job would show 0s
    // instead of 12s.
    setModified(inbox() / "link", now);

    RunResult r = runOnStore({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::vector<std::string>> expected = {
        {pending, "pending", "12s", "phone", "2", "files"},
        {taken, "taken", "3m05s", "tablet", "text"},
        {staging, "staging", "2h10m"},
        {"broken", "unreadable", "4d01h"},
        {"link", "unreadable", "0s"},
        {"stray.txt", "unreadable", "-7s"},
    };
    // Job ids differ from run to run, so the expected order is worked out here. `got` is left as
    // printed, which makes the comparison check the order of the output too.
    std::sort(expected.begin(), expected.end());
    std::vector<std::vector<std::string>> got;
    std::map<std::string, std::string> reasons;
    for (const auto& line : lines(r.out)) {
        auto [columns, reason] = wordsAndReason(line);
        // Reads the name before the move below empties `columns`.
        if (!reason.empty()) reasons[columns.front()] = reason;
        got.push_back(std::move(columns));
    }
    EXPECT_EQ(got, expected);
    // What a take would pass over says why, last.
    EXPECT_THAT(reasons["broken"], ::testing::StartsWith("its record isn't a job: "));
    EXPECT_EQ(reasons["link"], "it is a symbolic link, which the store doesn't follow");
    EXPECT_EQ(reasons["stray.txt"], "it isn't a job folder");
    // Exactly three reasons, so the pending, taken and staging entries carry none.
    EXPECT_EQ(reasons.size(), 3u);

    // Columns line up: every state starts at the same offset.
    std::set<std::size_t> stateColumns;
    // The first space ends the name, and the next character that isn't a space begins the state.
    // This works because no name here contains a space.
    for (const auto& line : lines(r.out))
        stateColumns.insert(line.find_first_not_of(' ', line.find(' ')));
    EXPECT_EQ(stateColumns.size(), 1u) << r.out;

    // Read-only: the pending job is still there to be taken.
    EXPECT_FALSE(fs::exists(inbox() / pending / ".taken"));
    EXPECT_EQ(lines(runOnStore({"take"}).out).size(), 1u);
}

TEST_F(ToolTest, StatusJsonGivesOneObjectPerEntry) {
    const std::string text = sendText("my phone", "hi");
    writeFile(dir() / "a.txt", "a");
    RunResult sent = runOnStore({"send", "--to", "tablet", (dir() / "a.txt").native()});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string file = sent.out.substr(0, 36);
    // The byte 0xff can't occur in UTF-8, so JSON can hold this name only in its escaped form.
    fs::create_directories(inbox() / "broken \xff");
    setModified(inbox() / text, now - seconds(75));
    setModified(inbox() / file, now + seconds(3));
    setModified(inbox() / "broken \xff", now);

    RunResult r = runOnStore({"status", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    using nlohmann::json;
    std::vector<json> expected = {
        {{"id", text},
         {"state", "pending"},
         {"age", 75},
         {"device", "my phone"},
         {"files", 0},
         {"consumer", nullptr},
         {"problem", nullptr}},
        {{"id", file},
         {"state", "pending"},
         {"age", -3},
         {"device", "tablet"},
         {"files", 1},
         {"consumer", nullptr},
         {"problem", nullptr}},
        {{"id", "%broken %FF"},  // escaped, as take prints names
         {"state", "unreadable"},
         {"age", 0},
         {"device", nullptr},
         {"files", 0},
         {"consumer", nullptr},
         {"problem", "its record couldn't be read: No such file or directory"}},
    };
    // In the order of the names' bytes.
    const auto name = [](const json& entry) {
        // Comparing the printed ids would put "%broken %FF" before every id, as % sorts below the
        // digits; its real first byte is b, which sorts after them.
        return *nameFromArgument(entry["id"].get<std::string>());
    };
    std::sort(expected.begin(), expected.end(),
              [&](const json& a, const json& b) { return name(a) < name(b); });
    std::vector<json> got;
    for (const auto& line : lines(r.out)) got.push_back(json::parse(line));
    EXPECT_EQ(got, expected) << r.out;
}

TEST_F(ToolTest, StatusColumnsHoldNamesWithSpaces) {
    const std::string spaced = sendText("my phone", "hi");
    const std::string empty = sendText("x", "hi");
    // A device id that the tool would refuse, written by another program.
    auto record = nlohmann::json::parse(readFile(inbox() / empty / "job.json"));
    record["deviceId"] = "";
    writeFile(inbox() / empty / "job.json", record.dump());
    fs::create_directories(inbox() / "stray dir");
    // Rewriting the record may have touched its folder's time, so all three are stamped after the
    // last change.
    for (const auto& name : {spaced, empty, std::string("stray dir")})
        setModified(inbox() / name, now);

    RunResult r = runOnStore({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Quotation marks keep a name that is empty or has a space recognizable as one column. words()
    // still splits at the space, so “my phone” arrives as two words.
    std::vector<std::vector<std::string>> expected = {
        {spaced, "pending", "0s", "“my", "phone”", "text"},
        {empty, "pending", "0s", "“”", "text"},
        {"“stray", "dir”", "unreadable", "0s"},
    };
    std::sort(expected.begin(), expected.end());
    std::vector<std::vector<std::string>> got;
    for (const auto& line : lines(r.out)) got.push_back(wordsAndReason(line).first);
    // Both sides are sorted, so this case says nothing about the order of the output.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << r.out;
}

TEST_F(ToolTest, StatusAndTakeAgreeOnEveryEntry) {
    // Sent and taken before the next job exists, so that exactly this one is claimed.
    const std::string taken = sendText("phone", "taken");
    ASSERT_EQ(lines(runOnStore({"take"}).out).size(), 1u);
    const std::string pending = sendText("phone", "pending");
    // A job whose file path leaves its directory, written by hand.
    const std::string escaping = "00000000-0000-4000-8000-000000000000";
    writeFile(inbox() / escaping / "job.json",
              R"({"id":")" + escaping +
                  R"(","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z","files":["../x"]})");
    fs::create_directories(inbox() / "0123456789abcdef0123456789abcdef0123.partial");
    writeFile(inbox() / "broken" / "job.json", "{");
    writeFile(inbox() / "stray.txt", "x");
    fs::create_directory_symlink(inbox() / pending, inbox() / "link");
    // Enough entries besides for the look to be shared among threads, in order all the same.
    std::map<std::string, std::string> expected{
        {pending, "pending"},     {taken, "taken"},
        {escaping, "escaping"},   {"0123456789abcdef0123456789abcdef0123.partial", "staging"},
        {"broken", "unreadable"}, {"stray.txt", "unreadable"},
        {"link", "unreadable"},
    };
    // With these the inbox holds 107 entries, 101 of them pending.
    for (int i = 0; i < 100; ++i) expected[sendText("tablet", "more")] = "pending";

    std::map<std::string, std::string> states;
    std::vector<std::string> order;
    for (const auto& line : lines(runOnStore({"status", "--json"}).out)) {
        auto entry = nlohmann::json::parse(line);
        states[entry["id"]] = entry["state"];
        order.push_back(entry["id"]);
    }
    EXPECT_EQ(states, expected);
    // The map above would hide a wrong order, so the ids are also kept as they came. None of these
    // names needs escaping, so their printed order is that of their bytes.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    std::set<std::string> takenNow;
    for (const auto& line : lines(runOnStore({"take"}).out)) {
        takenNow.insert(nlohmann::json::parse(line)["job"]["id"].get<std::string>());
    }
    std::set<std::string> pendingInStatus;
    for (const auto& [name, state] : states) {
        if (state == "pending") pendingInStatus.insert(name);
    }
    // Jobs sent by the tool carry their folder's name as id, so the two sets can be compared
    // directly.
    EXPECT_EQ(takenNow, pendingInStatus);
    EXPECT_FALSE(fs::exists(inbox() / escaping));  // deleted, as status said it would be
    for (const auto& [name, state] : states) {
        if (state != "escaping") {
            // symlink_status looks at the link itself, not at the job it points to.
            EXPECT_TRUE(fs::exists(fs::symlink_status(inbox() / name))) << name;
        }
    }
}

TEST_F(ToolTest, StatusOfAStoreWithoutInboxPrintsNothing) {
    RunResult r = runOnStore({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Looking must not create the store either.
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(ToolTest, StatusEscapesControlCharactersInNames) {
    // Two ways to start a terminal control sequence: the ESC byte, and U+009B, which is two bytes
    // in UTF-8.
    fs::create_directories(inbox() / "a\x1b[2Jb\xc2\x9b");
    RunResult r = runOnStore({"status"});
    EXPECT_EQ(r.status, 0);
    // The second character is shown by its code point, as \x9b, and not as its two bytes.
    EXPECT_EQ(words(r.out).front(), "a\\x1b[2Jb\\x9b");
}

// A stream buffer that counts the writes that reach it, as a descriptor would see them.
class CountingBuffer : public std::stringbuf {
  public:
    int writes = 0;

  protected:
    // Counts blocks, whatever their length; single characters put with sputc don't pass through
    // here.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        ++writes;
        return std::stringbuf::xsputn(s, n);
    }
};

// Many lines go out in few writes, in either form.
TEST(PrintInboxStatusTest, LinesGoOutManyAtAWrite) {
    const Timestamp now = *parseTimestamp("2024-05-01T12:00:00Z");
    std::vector<InboxEntry> entries;
    for (int i = 0; i < 2000; ++i) {
        entries.push_back(InboxEntry{"entry-" + std::to_string(i), InboxEntry::State::staging, now,
                                     std::nullopt, std::nullopt, {}});
    }
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "columns");
        CountingBuffer buffer;
        std::ostream out(&buffer);
        json ? printInboxStatusJson(entries, now, out) : printInboxStatus(entries, now, out);
        const std::string text = buffer.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
        // 2000 lines in at most 20 writes means 100 or more lines to a write on average.
        EXPECT_LE(buffer.writes, 20);
    }
}

TEST(PrintInboxStatusTest, AgesAreFlooredAndHoldAtTheEndsOfTheDateRange) {
    const Timestamp now = *parseTimestamp("2024-05-01T12:00:00Z");
    // Flooring shows on the negative side: a time 1.5 seconds ahead has the age -1.5, which
    // becomes -2s, where cutting off the fraction would give -1s.
    const std::pair<Timestamp, std::string> cases[] = {
        {now - std::chrono::milliseconds(1500), "1s"},
        {now + std::chrono::milliseconds(1500), "-2s"},
        // now - min() is more than a nanosecond count can hold.
        {Timestamp::min(), formatAge(seconds(1714564800 + 9223372036))},
        {Timestamp::max(), formatAge(-seconds(9223372036 - 1714564800 + 1))},
    };
    // In the expected ages, 1714564800 is `now` in Unix seconds and 9223372036 the whole seconds
    // in a signed 64-bit count of nanoseconds. The fraction beyond them is dropped at min(), but
    // at max() it pushes the negative age down one more second, hence the + 1.
    for (const auto& [modified, age] : cases) {
        InboxEntry entry{
            "entry", InboxEntry::State::unreadable, modified, std::nullopt, std::nullopt, {}};
        std::ostringstream out;
        printInboxStatus({entry}, now, out);
        EXPECT_EQ(words(out.str()), (std::vector<std::string>{"entry", "unreadable", age}));
    }
}

TEST(FormatAgeTest, ChoosesTheTwoLargestUnits) {
    // The smaller unit is padded to two digits and anything below it is dropped: 90061 seconds are
    // 1 day, 1 hour, 1 minute and 1 second, shown as 1d01h. Days are the largest unit, so 400 of
    // them stay 400d00h. A negative age is the positive form with a sign in front.
    const std::pair<long long, std::string> cases[] = {
        {0, "0s"},        {59, "59s"},       {60, "1m00s"},
        {3599, "59m59s"}, {3600, "1h00m"},   {86399, "23h59m"},
        {86400, "1d00h"}, {90061, "1d01h"},  {400 * 86400LL, "400d00h"},
        {-1, "-1s"},      {-3661, "-1h01m"},
    };
    for (const auto& [age, text] : cases) {
        EXPECT_EQ(formatAge(seconds(age)), text) << age;
    }
}

}  // namespace
}  // namespace zuvo::cli::testing
