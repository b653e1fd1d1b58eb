/*
 * Drives the zuvo-handoff command line through runOnStore and runTool and checks its exit status,
 * both output streams and what it leaves on disk. Status 0 stands for success, 1 for work that
 * failed and 2 for a request that was refused. Commands are chained as a script would chain them:
 * the ids printed by send name folders in the inbox, which take lists and finish or purge removes.
 * Refusals are usually followed by a look at the device list or the inbox, since a refused command
 * must leave them as they were. runOnStore names the fixture's store for the tool, while runTool
 * passes the words as given, for runs that bring their own store or need none.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "tool_test_support.hpp"
#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"
#include "zuvo/testing/environment.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks length and alphabet only: 36 characters, as in 32 hex digits and four dashes. An id with
// upper-case digits, or one with its newline still attached, does not pass.
bool isJobId(const std::string& s) {
    return s.size() == 36 && std::all_of(s.begin(), s.end(), [](char c) {
               return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

TEST_F(ToolTest, DevicesSetThenDevicesPrintsTheStoresForm) {
    // Extra keys dropped, missing and null "favorite" read as false, any escape accepted.
    const std::string input =
        " [ {\"name\": \"Pixel\\/8\", \"id\": \"p\", \"connected\": true, \"extra\": 1},\n"
        "   {\"id\": \"t\", \"name\": \"Tab \\u00e9 \\ud83d\\ude00\", \"connected\": false,"
        " \"favorite\": null},\n"
        "   {\"id\": \"m\", \"name\": \"Mac\", \"connected\": true, \"favorite\": true} ]";
    const std::string expected =
        "[{\"id\":\"p\",\"name\":\"Pixel/8\",\"connected\":true,\"favorite\":false},"
        "{\"id\":\"t\",\"name\":\"Tab \xc3\xa9 \xf0\x9f\x98\x80\",\"connected\":false,"
        "\"favorite\":false},"
        "{\"id\":\"m\",\"name\":\"Mac\",\"connected\":true,\"favorite\":true}]\n";

    writeFile(dir() / "devices-in.json", input);
    // The list is given as a file here and through "-" further down; set itself prints nothing on
    // success, so what it stored is seen only by a second run.
    RunResult set = runOnStore({"devices", "set", (dir() / "devices-in.json").native()});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(runOnStore({"devices"}).out, expected);

    // The second argument of runOnStore is the tool's standard input. An empty list is a valid one
    // and replaces the three devices rather than adding nothing to them.
    RunResult fromStdin = runOnStore({"devices", "set", "-"}, "[]");
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(runOnStore({"devices"}).out, "[]\n");
}

TEST_F(ToolTest, DevicesOfAStoreWithoutAListIsEmpty) {
    RunResult r = runOnStore({"devices"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_FALSE(fs::exists(store()));  // reading creates nothing
}

TEST_F(ToolTest, DevicesSetRejectsWhatIsNotADeviceList) {
    // Written just as devices prints it, with no spaces and with "favorite" spelled out, so that a
    // refused input can be checked by comparing the whole output with this string plus a newline.
    const std::string kept =
        "[{\"id\":\"a\",\"name\":\"A\",\"connected\":true,\"favorite\":false}]";
    ASSERT_EQ(runOnStore({"devices", "set", "-"}, kept).status, 0);
    const std::string invalid[] = {
        "",
        "not json",
        "{\"id\":\"a\",\"name\":\"A\",\"connected\":true}",  // an object, not an array
        "[{\"id\":\"a\",\"name\":\"A\"}]",                   // no "connected"
        "[{\"id\":1,\"name\":\"A\",\"connected\":true}]",    // wrong type
        "[] trailing",
        std::string(200000, '['),  // nested too deep to decode
    };
    // Run in turn against the same store, with the list read back after each one, so an input that
    // damaged it is named by its own trace.
    for (const auto& input : invalid) {
        // Cut to 40 characters because the last input is 200000 brackets long and would flood a
        // failure message.
        SCOPED_TRACE(input.substr(0, 40));
        RunResult r = runOnStore({"devices", "set", "-"}, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("zuvo-handoff: The device list in standard input is not a "
                                      "JSON array of devices: "));
        // The JSON library starts its own messages with an identifier holding this word; the tool
        // must give the reason without it.
        EXPECT_THAT(r.err, Not(HasSubstr("json.exception")));
        EXPECT_EQ(runOnStore({"devices"}).out, kept + "\n");
    }

    // A path that cannot be opened is a failure with status 1, not a wrong argument: the command
    // line itself was well formed.
    RunResult missing = runOnStore({"devices", "set", (dir() / "nowhere.json").native()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("nowhere.json"));
    EXPECT_EQ(runOnStore({"devices"}).out, kept + "\n");
}

// One id is one device, also in another spelling of the same characters: a list that names it
// twice is refused as a wrong argument, naming it, and the list stays.
TEST_F(ToolTest, DevicesSetRefusesAListThatNamesADeviceTwice) {
    const std::string kept =
        "[{\"id\":\"a\",\"name\":\"A\",\"connected\":true,\"favorite\":false}]";
    ASSERT_EQ(runOnStore({"devices", "set", "-"}, kept).status, 0);
    // The name is the same for each id, so only the ids can decide whether two entries count as
    // one device.
    const auto entry = [](const std::string& id) {
        return "{\"id\":\"" + id + "\",\"name\":\"N\",\"connected\":true}";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"[" + entry("pixel-8") + "," + entry("tv") + "," + entry("pixel-8") + "]", "pixel-8"},
        {"[" + entry("Zo\u00EB") + "," + entry("Zoe\u0308") + "]", "Zo\u00EB"},
        {"[" + entry("b") + "," + entry("c") + "," + entry("c") + "," + entry("b") + "]", "c"},
    };
    for (const auto& [input, id] : cases) {
        SCOPED_TRACE(input);
        RunResult r = runOnStore({"devices", "set", "-"}, input);
        // A repeated id gives status 2, unlike a list that cannot be decoded, which gives 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zuvo-handoff: The device list in standard input names the device \u201c" +
                             id + "\u201d more than once; the device list was left as it was\n");
        EXPECT_EQ(runOnStore({"devices"}).out, kept + "\n");
    }
    // Unicode spellings are folded but letter case is not: "phone" and "Phone" stay two devices.
    const std::string differentCase = "[" + entry("phone") + "," + entry("Phone") + "]";
    EXPECT_EQ(runOnStore({"devices", "set", "-"}, differentCase).status, 0) << "two devices";
}

// A list larger than the store reads back is refused with a sentence, and the list stays.
TEST_F(ToolTest, DevicesSetRefusesAListTooLargeToBeRead) {
    ASSERT_EQ(runOnStore({"devices", "set", "-"}, "[]").status, 0);
    // Valid JSON for an empty list, only two bytes over the limit: the spaces alone fill it and
    // the brackets come on top. Nothing but its size can be the reason for the refusal.
    const std::string padded = "[" + std::string(HandoffStore::maxDeviceListBytes, ' ') + "]";
    writeFile(dir() / "padded.json", padded);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"devices", "set", (dir() / "padded.json").native()},
         "zuvo-handoff: The device list in \u201c" + (dir() / "padded.json").native() +
             "\u201d is larger than 16 MiB; the device list was left as it was\n"},
        {{"devices", "set", "-"},
         "zuvo-handoff: The device list in standard input is larger than 16 MiB; the device "
         "list was left as it was\n"},
    };
    // Both cases are given the padded text as standard input, but only the one with "-" is meant
    // to read it; the other reads the same text from the file.
    for (const auto& [words, message] : cases) {
        RunResult r = runOnStore(words, padded);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(runOnStore({"devices"}).out, "[]\n");
}

TEST_F(ToolTest, SendTakeFinishRoundTrip) {
    // Two files with the same name in one job: the copies are kept apart by a folder for each
    // position, 0/report.pdf and 1/report.pdf, so neither overwrites the other.
    writeFile(dir() / "a" / "report.pdf", "first");
    writeFile(dir() / "b" / "report.pdf", "second");
    RunResult files = runOnStore({"send", "--to", "phone", (dir() / "a" / "report.pdf").native(),
                                  (dir() / "b" / "report.pdf").native()});
    ASSERT_EQ(files.status, 0) << files.err;
    ASSERT_EQ(files.out.back(), '\n');
    // send ends the id with a newline, which has to go before the id can serve as a folder name or
    // as an argument to finish.
    const std::string fileJob = files.out.substr(0, files.out.size() - 1);
    ASSERT_TRUE(isJobId(fileJob)) << files.out;
    EXPECT_EQ(readFile(inbox() / fileJob / "1" / "report.pdf"), "second");

    const std::string textJob = sendText("tablet", "hello \"there\"");
    ASSERT_TRUE(isJobId(textJob));

    // One line per job in ascending order of id: the record exactly as stored, the urls, and
    // the job's name in the inbox.
    const fs::path fileJobDir = fs::absolute(inbox() / fileJob);
    // Built from the bytes of each job.json, so take has to embed the record unchanged; one
    // encoded anew with other spacing or key order would fail. A text job has no files and
    // therefore an empty list of urls.
    std::vector<std::string> expected = {
        "{\"job\":" + readFile(inbox() / fileJob / "job.json") + ",\"urls\":[\"" +
            (fileJobDir / "0" / "report.pdf").native() + "\",\"" +
            (fileJobDir / "1" / "report.pdf").native() + "\"],\"name\":\"" + fileJob + "\"}",
        "{\"job\":" + readFile(inbox() / textJob / "job.json") + ",\"urls\":[],\"name\":\"" +
            textJob + "\"}",
    };
    // Ids are not known beforehand and take sorts by them, so the two expected lines are swapped
    // when the text job happens to come first.
    if (textJob < fileJob) std::swap(expected[0], expected[1]);
    RunResult take = runOnStore({"take"});
    EXPECT_EQ(take.status, 0) << take.err;
    EXPECT_EQ(lines(take.out), expected);
    // Picks the text job's line by the same comparison as the swap above. Parsing it shows that
    // the quotes inside the text survive being escaped.
    auto text = nlohmann::json::parse(lines(take.out)[textJob < fileJob ? 0 : 1]);
    EXPECT_EQ(text["job"]["text"], "hello \"there\"");
    EXPECT_EQ(text["job"]["deviceId"], "tablet");

    // A job that was taken is not given out again, although its folder is still in the inbox until
    // finish removes it.
    RunResult again = runOnStore({"take"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");

    RunResult finish = runOnStore({"finish", fileJob, textJob});
    EXPECT_EQ(finish.status, 0) << finish.err;
    EXPECT_EQ(finish.out, "");
    EXPECT_FALSE(fs::exists(inbox() / fileJob));
    EXPECT_FALSE(fs::exists(inbox() / textJob));
    // finish removes the folders of the jobs and leaves the inbox itself, even when that is now
    // empty.
    EXPECT_TRUE(fs::is_directory(inbox()));
}

// One job per device, one id a line in the order of the devices; a device named again (also in
// another Unicode spelling) gets none of its own.
TEST_F(ToolTest, SendsToEveryDeviceGiven) {
    writeFile(dir() / "photo.jpg", "jpeg");
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "files");
        std::vector<std::string> words{"send",       "--to", "phone", "--to", "caf\u00e9", "--to",
                                       "cafe\u0301", "--to", "phone", "--to", "laptop"};
        if (text) {
            words.insert(words.end(), {"--text", "hi"});
        } else {
            words.push_back((dir() / "photo.jpg").native());
        }
        const RunResult r = runOnStore(words);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto ids = lines(r.out);
        ASSERT_EQ(ids.size(), 3u) << r.out;
        // The record keeps the spelling that was given first, so the combining form must not
        // appear in it.
        const std::string devices[] = {"phone", "caf\u00e9", "laptop"};
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const HandoffJob job = decodeJob(readFile(inbox() / ids[k] / "job.json"));
            EXPECT_EQ(job.deviceId, devices[k]);
            if (!text) {
                // Paths in a record are relative to the job's folder, so each device's job has its
                // own copy of the photo to read.
                EXPECT_EQ(readFile(inbox() / ids[k] / job.files.at(0)), "jpeg");
            }
        }
        // Clears the jobs of this pass; the next one starts without an inbox and has send create
        // it again.
        fs::remove_all(inbox());
    }
}

// A device whose job cannot be made (here its record would be too large to read) leaves the
// jobs before it queued, printed, and names the devices that have none.
TEST_F(ToolTest, ASendThatFailsPartWayPrintsWhatItQueuedAndNamesTheRest) {
    writeFile(dir() / "photo.jpg", "jpeg");
    // The device id is part of the record, so an id as long as the largest record leaves no room
    // for the rest of it and the job must be refused.
    const std::string huge(HandoffStore::maxRecordBytes, 'x');
    // The bad device stands in the middle on purpose: phone before it is already queued, and
    // laptop after it gets no job either, though nothing is wrong with laptop itself.
    const RunResult r = runOnStore(
        {"send", "--to", "phone", "--to", huge, "--to", "laptop", (dir() / "photo.jpg").native()});
    EXPECT_EQ(r.status, 1);
    const auto ids = lines(r.out);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(decodeJob(readFile(inbox() / ids[0] / "job.json")).deviceId, "phone");
    // Compares the whole inbox with the one printed id, so a half-made folder left by the refused
    // job would show.
    EXPECT_EQ(zuvo::testing::entries(inbox()), std::set<std::string>{ids[0]});
    // The message is checked at its start and again after the huge id, which leaves open how that
    // id is shown.
    EXPECT_THAT(r.err, StartsWith("zuvo-handoff: Nothing was queued for \u201c"));
    EXPECT_THAT(r.err, HasSubstr("\u201d and \u201claptop\u201d (only for \u201cphone\u201d): "
                                 "The job is too large to hand off"));
}

TEST_F(ToolTest, FailedSubmissionsReportTheStoresDescription) {
    writeFile(dir() / "a.txt", "a");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The store's messages name a file by its last component, not its path. The first case also
    // has a good file before the missing one, and the folder in the second is refused just as a
    // missing file is.
    const Case cases[] = {
        {{"send", "--to", "x", (dir() / "a.txt").native(), (dir() / "missing.txt").native()},
         HandoffError::notAFile("missing.txt").what()},
        {{"send", "--to", "x", dir().native()}, HandoffError::notAFile(dir().filename()).what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = runOnStore(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zuvo-handoff: " + c.message + "\n");
    }
    std::vector<std::string> tooMany = {"send", "--to", "x"};
    // One path given 101 times: repeats are counted, not merged, so this is a job of 101 files and
    // goes over the limit.
    tooMany.insert(tooMany.end(), 101, (dir() / "a.txt").native());
    RunResult r = runOnStore(tooMany);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zuvo-handoff: " + std::string(HandoffError::tooManyFiles().what()) + "\n");
    // Either outcome is fine, an inbox never made or one made and left empty; what may not remain
    // is part of a refused job.
    EXPECT_TRUE(!fs::exists(inbox()) || fs::is_empty(inbox()));
}

// The store's own folders are named as its inbox, with the path the tool was given.
TEST_F(ToolTest, AFailureOfTheInboxNamesItWithItsPath) {
    writeFile(dir() / "a.txt", "a");
    // A regular file in the store's place makes creating anything below it fail with "Not a
    // directory", which brings about a write error without changing permissions.
    writeFile(store(), "a file where the store should be");
    // Text and file jobs are both tried because the same sentence, naming the inbox by its path,
    // must come from either way of sending.
    for (const std::vector<std::string>& job :
         {std::vector<std::string>{"--text", "hi"}, std::vector<std::string>{(dir() / "a.txt")}}) {
        std::vector<std::string> words{"send", "--to", "x"};
        words.insert(words.end(), job.begin(), job.end());
        RunResult r = runOnStore(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zuvo-handoff: Couldn't write to Zuvo's inbox \u201c" + inbox().native() +
                             "\u201d: Not a directory\n");
    }
}

TEST_F(ToolTest, PurgeRemovesWhatIsOlderThanTheThresholdAtNow) {
    const std::string old = sendText("d", "61 s");
    const std::string boundary = sendText("d", "60 s");
    const std::string recent = sendText("d", "10 s");
    const std::string future = sendText("d", "-5 s");
    // A fixed time, handed to the tool with --now, so the ages below are exact and do not depend
    // on how long the test runs.
    const Timestamp t = *parseTimestamp("2030-01-01T00:00:00Z");
    using std::chrono::seconds;
    // Age is judged by the modification time of the job's folder, so setting it here stands in for
    // waiting.
    setModified(inbox() / old, t - seconds(61));
    setModified(inbox() / boundary, t - seconds(60));
    setModified(inbox() / recent, t - seconds(10));
    setModified(inbox() / future, t + seconds(5));
    // The order of a directory listing is unspecified, so both this and the expected names are
    // sorted before they are compared.
    auto remaining = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(inbox())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    // Only what is strictly older goes: at a threshold of 60 the job aged 61 s is removed and the
    // one aged exactly 60 s stays.
    RunResult r = runOnStore({"purge", "--older-than", "60", "--now", "2030-01-01T00:00:00Z"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(remaining(), sorted({boundary, recent, future}));

    // At 0 the jobs aged 60 s and 10 s go, while the one modified 5 s after now has an age of -5
    // and stays.
    ASSERT_EQ(runOnStore({"purge", "--older-than=0", "--now", "2030-01-01T00:00:00Z"}).status, 0);
    EXPECT_EQ(remaining(), sorted({future}));

    // A negative threshold reaches into the future: an age of -5 is more than -5.5, so the last
    // job goes too. The value starts with a dash and must still be read as the option's value, and
    // a fraction is allowed.
    ASSERT_EQ(runOnStore({"purge", "--now", "2030-01-01T00:00:00Z", "--older-than", "-5.5"}).status,
              0);
    EXPECT_EQ(remaining(), std::vector<std::string>{});
}

TEST_F(ToolTest, PurgeWithoutNowUsesTheCurrentTime) {
    const std::string job = sendText("d", "x");
    // The check at 100 holds only if the tool reads the same time as the fixture's now; a clock a
    // moment later would make the job older than 100 s and remove it. At 99.5 it is past the
    // threshold.
    setModified(inbox() / job, now - std::chrono::seconds(100));
    ASSERT_EQ(runOnStore({"purge", "--older-than", "100"}).status, 0);
    EXPECT_TRUE(fs::exists(inbox() / job));
    ASSERT_EQ(runOnStore({"purge", "--older-than", "99.5"}).status, 0);
    EXPECT_FALSE(fs::exists(inbox() / job));
}

TEST_F(ToolTest, WrongArgumentsExitWithStatusTwoAndTouchNothing) {
    // Each entry is wrong in its own way: words missing, words too many, options that exclude or
    // require one another, or values that do not parse. "nan" and "inf" are refused although
    // common number parsers accept them, 2023-02-29 because 2023 is no leap year, and the time
    // after it because it lacks the closing Z.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--bogus", "devices"},
        {"--store"},
        {"--store", ""},
        {"--group", "g", "devices"},  // together with --store
        {"devices", "extra"},
        {"devices", "--bogus"},
        {"devices", "set"},
        {"devices", "set", "a", "b"},
        {"send", "a.txt"},
        {"send", "--to"},
        {"send", "--to", "x"},
        {"send", "--to", "x", "--text", "t", "a.txt"},
        {"send", "--to", "x", "--text", "t", "--text", "u"},
        {"take", "extra"},
        {"finish"},
        {"purge"},
        {"purge", "--older-than", "abc"},
        {"purge", "--older-than", ""},
        {"purge", "--older-than", "12s"},
        {"purge", "--older-than", "nan"},
        {"purge", "--older-than", "inf"},
        {"purge", "--older-than", "-inf"},
        {"purge", "--older-than", "60", "--now", "2023-02-29T00:00:00Z"},
        {"purge", "--older-than", "60", "--now", "2024-01-01T00:00:00"},
        {"purge", "--older-than", "60", "extra"},
        {"status", "extra"},
        {"status", "--json", "extra"},
        // Ids that could not be one line of a record or a directory name.
        {"send", "--to", "", "--text", "t"},
        {"send", "--to=", "--text", "t"},
        {"send", "--to", "a\nb", "--text", "t"},
        {"send", "--to", "a\x1b[2J", "--text", "t"},
        {"send", "--to", "a\xc2\x85", "--text", "t"},  // U+0085, a C1 line break
        {"send", "--to", "\xff", "--text", "t"},
        {"send", "--to", "x", "--text", "\xc3"},
        {"send", "--to", "x", "--text", ""},
        {"send", "--to", "x", "--text="},
        {"finish", ""},
        {"release"},
        {"release", ""},
        {"purge", "--taken-only"},
        {"purge", "--older-than", "60", "--taken-only", "extra"},
        // Options that go together.
        {"send", "--to", "x", "-0", "a.txt"},
        {"send", "--to", "x", "--text", "t", "--files-from", "-"},
        {"take", "--timeout", "1"},
        {"take", "--wait", "--timeout", "-1"},
        {"take", "--wait", "--timeout", "nan"},
        {"take", "--max", "0"},
        {"take", "--max", "-1"},
        {"take", "--max", "2x"},
        {"take", "--max", "1", "--max", "2"},
    };
    for (auto args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        // Entries that start with --store test that option itself and are run as they stand, since
        // runOnStore would name a store as well. The empty check comes first because front() of an
        // empty vector is undefined.
        bool ownStore = !args.empty() && args.front() == "--store";
        RunResult r = ownStore ? runTool(args) : runOnStore(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("zuvo-handoff: "));
        EXPECT_THAT(r.err, HasSubstr("--help"));
        EXPECT_THAT(r.err, Not(HasSubstr("\n\n")));
    }
    // Checked once after the loop: arguments have to be judged before the store is touched, so
    // that even a wrong send leaves no folder behind.
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(ToolTest, RefusalsSayWhatIsWrong) {
    // The refused value is shown with its control characters escaped, so that the line break in
    // a\nb appears as \x0a and the message stays on one line; bytes that are not UTF-8 are not
    // echoed.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"send", "--to", "", "--text", "t"}, "--to: the device id is empty\n"},
        {{"send", "--to", "a\nb", "--text", "t"},
         "--to: the device id “a\\x0ab” holds a line break or another control character\n"},
        {{"send", "--to", "\xff", "--text", "t"}, "--to: the device id is not valid UTF-8\n"},
        {{"send", "--to", "x", "--text", ""}, "--text: the text is empty\n"},
        {{"finish", ""}, "NAME: the job name is empty\n"},
        {{"release", ""}, "NAME: the job name is empty\n"},
        {{"bogus"}, "unknown command “bogus”\n"},
        {{"take", "--bogus"}, "unknown option “--bogus”\n"},
        {{"send", "--to", "x", "--text", "t", "--text", "u"}, "--text given more than once\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        RunResult r = runOnStore(args);
        EXPECT_EQ(r.status, 2);
        // Only the start is compared, because a hint to the help follows the message.
        EXPECT_THAT(r.err, StartsWith("zuvo-handoff: " + message));
    }
}

TEST_F(ToolTest, QuotesInAsciiWhereTheLocaleIsNotUtf8) {
    // LC_ALL takes precedence over LANG and the other locale variables, so setting it alone is
    // enough whatever the test is run under.
    const zuvo::testing::ScopedVariable locale("LC_ALL", "C");
    EXPECT_EQ(runOnStore({"bogus"}).err,
              "zuvo-handoff: unknown command \"bogus\"\nTry \"zuvo-handoff --help\".\n");
    // The store's own sentences too.
    EXPECT_EQ(runOnStore({"send", "--to", "x", (dir() / "missing.txt").native()}).err,
              "zuvo-handoff: \"missing.txt\" isn't a file\n");
    EXPECT_EQ(runOnStore({"finish", "no job"}).err,
              "zuvo-handoff: No job \"no job\" in the inbox\n");
    sendText("my phone", "hi");
    EXPECT_THAT(runOnStore({"status"}).out, HasSubstr("  \"my phone\"  text\n"));
}

TEST_F(ToolTest, AMistakePointsToTheHelpThatExplainsIt) {
    // The hint follows the deepest command reached before the mistake. A clash between --store and
    // --group, or a second --store, belongs to the options in front of the command, so it points
    // to the general help even though a command follows.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--store", "a", "--group", "b", "devices"}, "Try “zuvo-handoff --help”.\n"},
        {{"--store", "a", "--store", "b", "take"}, "Try “zuvo-handoff --help”.\n"},
        {{"--store", "a", "send", "--to", "x"}, "Try “zuvo-handoff send --help”.\n"},
        {{"--store", "a", "devices", "set", "a", "b"}, "Try “zuvo-handoff devices set --help”.\n"},
    };
    for (const auto& [args, hint] : cases) {
        SCOPED_TRACE(hint);
        RunResult r = runTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, ::testing::EndsWith(hint));
    }
}

TEST_F(ToolTest, VersionNamesTheProgramAndItsVersion) {
    RunResult r = runTool({"--version"});
    EXPECT_EQ(r.status, 0);
    // ZUVO_VERSION has to be a string literal, since the compiler joins it with its neighbours.
    EXPECT_EQ(r.out, "zuvo-handoff " ZUVO_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

// A finish that finds no job removed nothing: a script is told, as by release, and the jobs
// named beside it are finished all the same.
TEST_F(ToolTest, FinishOfAnUnknownIdSaysSoAndFails) {
    const std::string job = sendText("phone", "x");
    // Each unknown name gets its own line in the order given, while the real job among them is
    // still removed. ".." matters most: joined to the inbox's path it would mean the store itself,
    // so it must count as no job.
    RunResult r = runOnStore({"finish", "no-such-job", job, "..", "%abc", "%4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zuvo-handoff: No job “no-such-job” in the inbox\n"
              "zuvo-handoff: No job “..” in the inbox\n"
              "zuvo-handoff: No job “%abc” in the inbox\n"
              "zuvo-handoff: No job “%4” in the inbox\n");
    EXPECT_FALSE(fs::exists(inbox() / job));
    EXPECT_TRUE(fs::is_directory(inbox()));
}

// A folder of one's own named as the store: finish and purge remove nothing from it, and say
// why; a device list or an entry of the store's making shows a store.
TEST_F(ToolTest, FinishAndPurgeRefuseAFolderThatDoesNotLookLikeAStore) {
    writeFile(inbox() / "notes.txt", "mine");
    writeFile(inbox() / "photos" / "cat.jpg", "mine");
    // Both entries are made 48 hours old, far over the threshold of 3600 s. It is therefore the
    // refusal, not their age, that keeps them from being removed.
    setModified(inbox() / "notes.txt", now - std::chrono::hours(48));
    setModified(inbox() / "photos", now - std::chrono::hours(48));
    const std::string refusal = "zuvo-handoff: \u201c" + store().native() +
                                "\u201d doesn't look like a store: it has no devices.json, and "
                                "nothing in its inbox is of the store's making; nothing was "
                                "removed\n";
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"purge", "--older-than", "3600"},
                                               {"purge", "--older-than", "0", "--taken-only"},
                                               {"finish", "notes.txt", "photos"}}) {
        SCOPED_TRACE(words.front());
        RunResult r = runOnStore(words);
        // Status 2, as for a wrong argument: the folder named as the store is what is at fault.
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, StartsWith(refusal));
        EXPECT_THAT(r.err, HasSubstr("--help"));
    }
    EXPECT_EQ(readFile(inbox() / "notes.txt"), "mine");
    EXPECT_EQ(readFile(inbox() / "photos" / "cat.jpg"), "mine");
    EXPECT_THAT(runTool({"purge", "--help"}).out, HasSubstr("doesn't\nlook like a store"));

    // A store's own entry among them: a store, which purge judges whole.
    const std::string job = sendText("phone", "x");
    // One real job is enough to make the folder a store. The purge then applies to whatever is in
    // the inbox, so notes.txt and photos go along with the job, and the inbox ends up empty.
    setModified(inbox() / job, now - std::chrono::hours(48));
    RunResult purged = runOnStore({"purge", "--older-than", "3600"});
    EXPECT_EQ(purged.status, 0) << purged.err;
    EXPECT_TRUE(fs::is_empty(inbox()));

    // Nothing in the inbox, or no inbox: nothing to remove, nothing to refuse.
    EXPECT_EQ(runOnStore({"purge", "--older-than", "0"}).status, 0);
    fs::remove_all(store());
    EXPECT_EQ(runOnStore({"purge", "--older-than", "0"}).status, 0);
    // Without a store finish still fails, but with 1 for a job it did not find and not with the 2
    // of the refusal above.
    EXPECT_EQ(runOnStore({"finish", "x"}).status, 1) << "no job, though nothing refused";
}

TEST_F(ToolTest, PurgeTakenOnlyLeavesWhatWasNeverDelivered) {
    const std::string pending = sendText("phone", "never delivered");
    const std::string taken = sendText("phone", "taken and abandoned");
    // An entry named .taken in the job's folder is what marks the job as taken; its content is
    // empty here.
    writeFile(inbox() / taken / ".taken", "");
    // The times are set after the marker is written, because creating a file in a folder updates
    // that folder's modification time and would make the taken job look new.
    for (const auto& job : {pending, taken})
        setModified(inbox() / job, now - std::chrono::hours(2));
    RunResult r = runOnStore({"purge", "--older-than", "3600", "--taken-only"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(inbox() / pending));
    EXPECT_FALSE(fs::exists(inbox() / taken));
}

// An inbox that is a link is never followed: the store has no inbox, and status says so.
TEST_F(ToolTest, StatusSaysWhenTheInboxIsNoFolder) {
    writeFile(dir() / "elsewhere" / "notes.txt", "mine");
    // The link needs its parent folder to exist, so the store is made by hand before the inbox is
    // linked into it.
    fs::create_directories(store());
    fs::create_directory_symlink(dir() / "elsewhere", inbox());
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"status"}, {"status", "--json"}}) {
        RunResult r = runOnStore(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zuvo-handoff: The inbox \u201c" + inbox().native() +
                             "\u201d is a symbolic link, which the store doesn't follow: it has "
                             "no inbox until that is a folder\n");
    }
    // Where status fails, take merely finds no jobs and succeeds with no output.
    RunResult take = runOnStore({"take"});
    EXPECT_EQ(take.status, 0);
    EXPECT_EQ(take.out, "");
    // This threshold puts the limit about 28 hours after now, so a file written moments ago would
    // count as old. That notes.txt survives shows that purge did not go through the link.
    EXPECT_EQ(runOnStore({"purge", "--older-than", "-100000"}).status, 0);
    EXPECT_EQ(readFile(dir() / "elsewhere" / "notes.txt"), "mine");

    // Removes the link and not the folder it points to; a regular file in its place gets a
    // different sentence.
    fs::remove(inbox());
    writeFile(inbox(), "x");
    EXPECT_THAT(runOnStore({"status"}).err, HasSubstr("isn't a folder"));
}

// The files of the job `id` as recorded, and the content of each copy.
std::vector<std::pair<std::string, std::string>> jobFiles(const fs::path& inbox,
                                                          const std::string& id) {
    // Keeps the order of the record, with each path relative to the job's folder, such as
    // 0/plain.txt, next to the content of the copy, so one comparison covers names, positions and
    // bytes.
    std::vector<std::pair<std::string, std::string>> files;
    auto record = nlohmann::json::parse(readFile(inbox / id / "job.json"));
    for (const auto& file : record["files"]) {
        files.emplace_back(file, readFile(inbox / id / file.get<std::string>()));
    }
    return files;
}

TEST_F(ToolTest, SendReadsTheFilesFromAList) {
    // Names that cannot be passed as plain arguments: a leading dash, a line break.
    const fs::path dash = dir() / "-n dash.txt";
    const fs::path lineBreak = dir() / "two\nlines.txt";
    const fs::path plain = dir() / "plain.txt";
    writeFile(dash, "dash");
    writeFile(lineBreak, "break");
    writeFile(plain, "plain");
    // Blank lines at the start and in the middle are skipped and take up no position, and the last
    // line counts although no newline ends it: the result is files 0 and 1.
    writeFile(dir() / "list.txt", "\n" + dash.native() + "\n\n" + plain.native());
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        Files files;
    };
    // With --null a line break is part of a name and only a zero byte ends one; the zero byte in
    // front makes an empty entry, which is skipped. It is built with a count, because the literal
    // "\0" would be read as an empty string. The last case shows that paths given as arguments
    // come before those from the list, as 0 and 1.
    const Case cases[] = {
        {{"--files-from", (dir() / "list.txt").native()},
         "",
         {{"0/-n dash.txt", "dash"}, {"1/plain.txt", "plain"}}},
        {{"--files-from", "-"}, dash.native() + "\n", {{"0/-n dash.txt", "dash"}}},
        {{"--null", "--files-from", "-"},
         std::string(1, '\0') + lineBreak.native() + std::string(1, '\0') + dash.native(),
         {{"0/two\nlines.txt", "break"}, {"1/-n dash.txt", "dash"}}},
        {{"-0", "--files-from=-", plain.native()},
         dash.native() + std::string(1, '\0'),
         {{"0/plain.txt", "plain"}, {"1/-n dash.txt", "dash"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> args = {"send", "--to", "phone"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runOnStore(args, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        // The id is the first 36 characters of the output, which leaves the newline out.
        EXPECT_EQ(jobFiles(inbox(), r.out.substr(0, 36)), c.files);
    }

    // An empty list queues nothing; a missing list is a failure.
    RunResult empty = runOnStore({"send", "--to", "phone", "--files-from", "-"}, "\n\n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "zuvo-handoff: " + std::string(HandoffError::noFiles().what()) + "\n");
    RunResult missing =
        runOnStore({"send", "--to", "phone", "--files-from", (dir() / "nowhere").native()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("nowhere"));
}

// A pipe holding `content`, written and closed, named as a shell names <(...): /dev/fd/N.
class FilledPipe {
  public:
    // Everything is written before anyone reads, so the content has to fit into the pipe's buffer;
    // the strings used here are short. The write end is then closed, without which a reader would
    // wait for more instead of reaching the end.
    explicit FilledPipe(const std::string& content) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
        read_ = ends[0];
        const bool written = ::write(ends[1], content.data(), content.size()) ==
                             static_cast<ssize_t>(content.size());
        ::close(ends[1]);
        if (!written) throw std::runtime_error("the pipe takes less than the content");
    }
    ~FilledPipe() { ::close(read_); }
    // The object owns the read end and closes it once; a copy would close the same number a second
    // time, when it may already belong to something else.
    FilledPipe(const FilledPipe&) = delete;
    FilledPipe& operator=(const FilledPipe&) = delete;

    // Valid only while the object lives, and good for one reading: what is read from a pipe is
    // gone.
    std::string path() const { return "/dev/fd/" + std::to_string(read_); }

  private:
    int read_ = -1;
};

// Lists and device lists come from wherever a shell points: a file, <(...), /dev/null.
TEST_F(ToolTest, InputsMayBePipesOrDevicesButStayBounded) {
    writeFile(dir() / "a.txt", "a");
    writeFile(dir() / "b.txt", "b");
    using Files = std::vector<std::pair<std::string, std::string>>;

    // A named variable, not a temporary, so the descriptor stays open while the tool runs.
    const FilledPipe list((dir() / "a.txt").native() + "\n" + (dir() / "b.txt").native() + "\n");
    RunResult piped = runOnStore({"send", "--to", "phone", "--files-from", list.path()});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(jobFiles(inbox(), piped.out.substr(0, 36)),
              (Files{{"0/a.txt", "a"}, {"1/b.txt", "b"}}));

    // /dev/null is an empty list, which is no error while a plain argument still names a file;
    // with none, the next run fails for want of files.
    RunResult nothingMore = runOnStore(
        {"send", "--to", "phone", "--files-from", "/dev/null", (dir() / "a.txt").native()});
    ASSERT_EQ(nothingMore.status, 0) << nothingMore.err;
    EXPECT_EQ(jobFiles(inbox(), nothingMore.out.substr(0, 36)), (Files{{"0/a.txt", "a"}}));
    RunResult nothing = runOnStore({"send", "--to", "phone", "--files-from", "/dev/null"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, "zuvo-handoff: " + std::string(HandoffError::noFiles().what()) + "\n");

    const FilledPipe devices(R"([{"id":"p","name":"Pixel","connected":true}])");
    RunResult set = runOnStore({"devices", "set", devices.path()});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::string kept =
        "[{\"id\":\"p\",\"name\":\"Pixel\",\"connected\":true,\"favorite\":false}]\n";
    EXPECT_EQ(runOnStore({"devices"}).out, kept);

    // Endless input is read no further than the limit; a folder is no input at all.
    RunResult endless = runOnStore({"devices", "set", "/dev/zero"});
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err,
              "zuvo-handoff: The device list in \u201c/dev/zero\u201d is larger than 16 MiB; the "
              "device list was left as it was\n");
    // Opening a folder for reading can succeed on Linux; it is the read that fails, with "Is a
    // directory".
    RunResult folder = runOnStore({"send", "--to", "phone", "--files-from", dir().native()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err,
              "zuvo-handoff: Couldn't read \u201c" + dir().native() + "\u201d: Is a directory\n");
    EXPECT_EQ(runOnStore({"devices"}).out, kept);
}

TEST_F(ToolTest, EveryCommandDescribesItself) {
    // Help wins over what is otherwise incomplete or unfinished: send with a device but no files
    // would be refused, yet with -h it prints its usage and succeeds.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"-h"},
        {"devices", "--help"},
        {"devices", "set", "--help"},
        {"send", "--help"},
        {"send", "--to", "x", "-h"},
        {"take", "--help"},
        {"release", "--help"},
        {"finish", "--help"},
        {"purge", "--help"},
        {"status", "--help"},
        {"take", "--wait", "--help"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " " + args.back());
        RunResult r = runTool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string usage = "Usage: zuvo-handoff ";
        if (args.front() != "--help" && args.front() != "-h") {
            usage += args.front();
            // The size is tested before the second word is looked at. For devices set --help the
            // start expected is "Usage: zuvo-handoff devices set", and for devices --help it ends
            // at devices.
            if (args.size() > 2 && args[1] == "set") usage += " set";
        }
        EXPECT_THAT(r.out, StartsWith(usage));
    }
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(ToolTest, HelpDescribesTheCommandItNames) {
    const std::vector<std::vector<std::string>> topics = {
        {}, {"devices"}, {"devices", "set"}, {"send"}, {"take"}, {"status"}, {"help"},
    };
    for (const auto& topic : topics) {
        // Each topic is asked for in both ways, for example "help devices set" and "devices set
        // --help", and the outputs must be identical. The empty topic compares plain "help" with
        // "--help".
        std::vector<std::string> asHelp = {"help"}, asOption = topic;
        asHelp.insert(asHelp.end(), topic.begin(), topic.end());
        asOption.push_back("--help");
        SCOPED_TRACE(asOption.front());
        RunResult viaHelp = runTool(asHelp);
        EXPECT_EQ(viaHelp.status, 0);
        EXPECT_EQ(viaHelp.err, "");
        EXPECT_EQ(viaHelp.out, runTool(asOption).out);
    }
    EXPECT_THAT(runTool({"--help"}).out,
                HasSubstr("\n  help                  describe a command\n"));
    EXPECT_EQ(runOnStore({"help", "take"}).out, runTool({"take", "--help"}).out);

    // A word that is no command is refused at either level, and so is an option where a command's
    // name is expected.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"help", "bogus"}, {"help", "devices", "bogus"}, {"help", "send", "--to"}}) {
        RunResult r = runTool(words);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("zuvo-handoff: "));
    }
    EXPECT_EQ(runTool({"help", "bogus"}).err,
              "zuvo-handoff: no command “bogus” to describe\nTry “zuvo-handoff help --help”.\n");
    EXPECT_FALSE(fs::exists(store()));
}

// The default store is the container of the build's application group.
class DefaultStoreTest : public ToolTest {
  protected:
    // Mirrors the layout the tool is expected to use below XDG_DATA_HOME, one folder for each
    // group.
    fs::path container(const std::string& group) const {
        return dir() / "data" / "group-containers" / group;
    }

  private:
    // Sends the tool's default location into the test's own folder, so the user's real data is not
    // touched. The base class is constructed before this member, which is why dir() can be used
    // here.
    const zuvo::testing::ScopedVariable dataHome_{"XDG_DATA_HOME", (dir() / "data").string()};
};

TEST_F(DefaultStoreTest, WithoutStoreTheGroupContainerIsUsed) {
    const std::string list =
        "[{\"id\":\"a\",\"name\":\"A\",\"connected\":true,\"favorite\":false}]";
    ASSERT_EQ(runTool({"devices", "set", "-"}, list).status, 0);
    // The file holds the list without a final newline; the one seen in the output is added when
    // devices prints it.
    EXPECT_EQ(readFile(container(platform::defaultAppGroupIdentifier()) / "devices.json"), list);

    // Another group has a store of its own: emptying the list there leaves the default group's
    // list as it was, which the last line confirms.
    ASSERT_EQ(runTool({"--group", "group.other", "devices", "set", "-"}, "[]").status, 0);
    EXPECT_EQ(readFile(container("group.other") / "devices.json"), "[]");
    EXPECT_EQ(runTool({"devices"}).out, list + "\n");
}

TEST_F(DefaultStoreTest, AGroupWithoutAContainerIsAFailure) {
    // None of these can be the name of a single folder: an empty one and ".." would lead to the
    // folder itself or its parent, and "a/b" to one a level deeper. They end with status 1 and a
    // pointer to --store DIR.
    for (const std::string group : {"", "..", "a/b"}) {
        SCOPED_TRACE(group);
        RunResult r = runTool({"--group", group, "devices"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr("Couldn't find the container of the application group"));
        EXPECT_THAT(r.err, HasSubstr("--store DIR"));
    }
}

}  // namespace
}  // namespace zuvo::cli::testing
