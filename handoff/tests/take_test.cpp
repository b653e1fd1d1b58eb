#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::TempDir;
using testing::writeFile;

// Builds a record that decodes as a job, so a test that wants a bad one has to write the JSON by
// hand or pass a bad date or path. An empty `files` is written as `[]`, which is a job without
// files, not a record lacking the key.
std::string jobRecord(const std::string& id, const std::vector<std::string>& files,
                      const std::string& createdAt = "2024-05-01T12:00:00Z") {
    return nlohmann::json{
        {"id", id}, {"deviceId", "phone"}, {"createdAt", createdAt}, {"files", files}}
        .dump();
}

// The first bytes of a file opened for reading.
std::string contentOf(FileSystem::Input& input) {
    std::string bytes(64, '\0');
    bytes.resize(input.read(0, bytes.data(), bytes.size()));
    return bytes;
}

// Collects the ids written in the records, not the directory names, and keeps the order of the
// take. The two differ when a record names another id than its folder, so tests about claims
// compare `name` instead.
std::vector<std::string> idsOf(const std::vector<TakenJob>& taken) {
    std::vector<std::string> ids;
    for (const auto& t : taken) ids.push_back(t.job.id);
    return ids;
}

// The members are public because the table-driven tests hand a `const TakeTest&` to lambdas. Those
// lambdas belong to a derived test class, and C++ would not let them reach protected members
// through a reference to the base.
class TakeTest : public ::testing::Test {
  public:
    fs::path jobDir(const std::string& name) const { return inbox / name; }

    // A published job directory with `record` as its job.json.
    void publish(const std::string& name, const std::string& record) const {
        // The directory has to come first and may already exist: some tests call this for a job
        // whose folder they go on to fill, and create_directories accepts both situations.
        fs::create_directories(jobDir(name));
        writeFile(jobDir(name) / "job.json", record);
    }
    // A published job with each of its files that stays inside it.
    void publishJob(const std::string& name,
                    const std::vector<std::string>& files = {"0/photo.jpg"}) const {
        publish(name, jobRecord(name, files));
        for (const auto& file : files) {
            // A path with `..` in it is recorded but not created, since writing it could put a
            // file outside the job, such as `inbox/x` for `../x`. The subfolder `0` is not created
            // here either; the write relies on writeFile making the parent directories.
            if (file.find("..") == std::string::npos) writeFile(jobDir(name) / file, "jpeg");
        }
    }
    // Looks at the marker itself without following it, so a marker of whatever kind counts, a
    // directory or a dangling link included. Links earlier in the path are followed: for an entry
    // that is a link, this tells whether the folder it leads to was marked.
    bool marked(const std::string& name) const {
        return fs::exists(fs::symlink_status(jobDir(name) / ".taken"));
    }
    // Does not follow the entry, so a link in the inbox counts as present even when its target is
    // gone. A plain fs::exists would report such a link as deleted.
    bool present(const std::string& name) const {
        return fs::exists(fs::symlink_status(jobDir(name)));
    }

    // The order of these members matters: each is initialised from the one above it, and `tmp` is
    // destroyed last. The root is only a path at this point, and nothing has created it when the
    // store is constructed.
    TempDir tmp;
    fs::path root = tmp / "store";
    fs::path inbox = root / "inbox";
    HandoffStore store{root};
};

TEST_F(TakeTest, NoInboxOrAnEmptyOneGivesNothingAndCreatesNothing) {
    // The store was built on a root that does not exist. Taking from it has to count as an empty
    // inbox, and neither the constructor nor the take may create the directory as a side effect.
    EXPECT_TRUE(store.takePending().empty());
    EXPECT_FALSE(fs::exists(root));

    fs::create_directories(inbox);
    EXPECT_TRUE(store.takePending().empty());
    EXPECT_TRUE(fs::is_empty(inbox));
}

TEST_F(TakeTest, ClassifiesEveryEntryOfTheInbox) {
    struct Case {
        std::string name;
        std::function<void(const TakeTest&, const std::string&)> make;
        bool returned;
        bool marked;
        bool present;
    };
    const std::string outside = (tmp / "elsewhere").native();
    const Case cases[] = {
        {"a-pending", [](auto& t, auto& n) { t.publishJob(n); }, true, true, true},
        {"b-text", [](auto& t, auto& n) { t.publishJob(n, {}); }, true, true, true},
        {"c-staging.partial", [](auto& t, auto& n) { t.publishJob(n); }, false, false, true},
        {"d-taken",
         [](auto& t, auto& n) {
             t.publishJob(n);
             writeFile(t.jobDir(n) / ".taken", "");
         },
         false, true, true},
        {"e-taken-by-a-directory",
         [](auto& t, auto& n) {
             t.publishJob(n);
             fs::create_directory(t.jobDir(n) / ".taken");
         },
         false, true, true},
        {"f-no-record", [](auto& t, auto& n) { fs::create_directories(t.jobDir(n) / "0"); }, false,
         false, true},
        {"g-record-is-a-directory",
         [](auto& t, auto& n) { fs::create_directories(t.jobDir(n) / "job.json"); }, false, false,
         true},
        {"h-stray-file", [](auto& t, auto& n) { writeFile(t.jobDir(n), "{}"); }, false, false,
         true},
        {"i-not-json", [](auto& t, auto& n) { t.publish(n, "{\"id\":"); }, false, false, true},
        {"j-no-files-key",
         [](auto& t, auto& n) {
             t.publish(n, R"({"id":"j","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z"})");
         },
         false, false, true},
        {"k-files-not-an-array",
         [](auto& t, auto& n) {
             t.publish(
                 n,
                 R"({"id":"k","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z","files":"0/a"})");
         },
         false, false, true},
        {"l-impossible-date",
         [](auto& t, auto& n) { t.publish(n, jobRecord(n, {}, "2023-02-29T12:00:00Z")); }, false,
         false, true},
        {"m-escaping",
         [](auto& t, auto& n) {
             t.publishJob(n, {"0/photo.jpg", "../x"});
         },
         false, false, false},
        {"n-link-to-a-job",
         [outside](auto& t, auto& n) {
             fs::create_directories(outside);
             writeFile(fs::path(outside) / "job.json", jobRecord(n, {}));
             fs::create_directory_symlink(outside, t.jobDir(n));
         },
         false, false, true},
        {"o-pending", [](auto& t, auto& n) { t.publishJob(n); }, true, true, true},
        {"p-file-missing", [](auto& t, auto& n) { t.publish(n, jobRecord(n, {"0/photo.jpg"})); },
         false, false, true},
        {"q-file-is-a-directory",
         [](auto& t, auto& n) {
             t.publish(n, jobRecord(n, {"0/photo.jpg"}));
             fs::create_directories(t.jobDir(n) / "0" / "photo.jpg");
         },
         false, false, true},
        {"r-file-is-a-fifo",
         [](auto& t, auto& n) {
             t.publish(n, jobRecord(n, {"0/photo.jpg"}));
             fs::create_directories(t.jobDir(n) / "0");
             ASSERT_EQ(::mkfifo((t.jobDir(n) / "0" / "photo.jpg").c_str(), 0600), 0);
         },
         false, false, true},
        {"s-record-is-a-link",
         [outside](auto& t, auto& n) {
             writeFile(fs::path(outside) / "record.json", jobRecord(n, {}));
             fs::create_directories(t.jobDir(n));
             fs::create_symlink(fs::path(outside) / "record.json", t.jobDir(n) / "job.json");
         },
         false, false, true},
        // No path holds a NUL: an unreadable record, not one that leads outside.
        {"t-nul-in-a-file-path",
         [](auto& t, auto& n) {
             t.publish(n, R"({"id":"t","deviceId":"phone","createdAt":"2024-05-01T12:00:00Z",)"
                          R"("files":["0/photo.jpg\u0000/../../../x"]})");
             writeFile(t.jobDir(n) / "0" / "photo.jpg", "jpeg");
         },
         false, false, true},
    };
    fs::create_directories(inbox);
    for (const auto& c : cases) c.make(*this, c.name);

    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.returned) expected.push_back(c.name);
    }
    EXPECT_EQ(idsOf(store.takePending()), expected);
    for (const auto& c : cases) {
        EXPECT_EQ(present(c.name), c.present) << c.name;
        if (c.present) {
            EXPECT_EQ(marked(c.name), c.marked) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(fs::path(outside) / ".taken")) << "the link's target was marked";

    // What was skipped is skipped again; what was taken is not returned again.
    EXPECT_TRUE(store.takePending().empty());
    for (const auto& c : cases) EXPECT_EQ(present(c.name), c.present) << c.name;
}

TEST_F(TakeTest, ReturnsTheRecordWithAbsoluteLocationsAndAnEmptyListForText) {
    publishJob("job-1", {"0/photo.jpg", "1/notes.txt"});
    // The record is written by hand to vary its shape: the keys are in another order, `extra` is a
    // key the job does not know, and `text` is set while `files` is empty. None of this may keep
    // it from being decoded.
    publish(
        "job-2",
        R"({"text":"hi","files":[],"createdAt":"2024-05-01T12:00:07Z","deviceId":"tv","id":"job-2","extra":1})");

    const auto taken = store.takePending();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].name, "job-1");
    EXPECT_EQ(taken[0].job.deviceId, "phone");
    EXPECT_EQ(taken[0].job.files, (std::vector<std::string>{"0/photo.jpg", "1/notes.txt"}));
    // `urls` runs parallel to `job.files`: the record keeps its relative paths, and the location
    // at the same index is that path joined to the job's directory.
    EXPECT_EQ(taken[0].urls, (std::vector<fs::path>{jobDir("job-1") / "0" / "photo.jpg",
                                                    jobDir("job-1") / "1" / "notes.txt"}));
    EXPECT_EQ(taken[1].job.text, "hi");
    EXPECT_TRUE(taken[1].urls.empty());
    EXPECT_TRUE(marked("job-2"));
}

// The dates are chosen to contradict the names: sorted by date, `c` from 2000 would come first and
// `Z` from 2040 last. Among the names, `Z` is byte 5A and so precedes `a` at 61, `ab` follows its
// own prefix `a`, and the last three begin with the bytes C3, EF and F0.
TEST_F(TakeTest, OrdersByCodePointsOfTheNameNotByDate) {
    // Byte order of UTF-8 is code-point order: U+FFFD comes before U+1F600, unlike in UTF-16.
    const std::pair<std::string, std::string> jobs[] = {
        {"b", "2010-01-01T00:00:00Z"},      {"\U0001F600", "2011-01-01T00:00:00Z"},
        {"a", "2030-01-01T00:00:00Z"},      {"\uFFFD", "2012-01-01T00:00:00Z"},
        {"c", "2000-01-01T00:00:00Z"},      {"Z", "2040-01-01T00:00:00Z"},
        {"\u00e9", "2020-01-01T00:00:00Z"}, {"ab", "2001-01-01T00:00:00Z"},
    };
    for (const auto& [name, date] : jobs) publish(name, jobRecord(name, {}, date));

    EXPECT_EQ(
        idsOf(store.takePending()),
        (std::vector<std::string>{"Z", "a", "ab", "b", "c", "\u00e9", "\uFFFD", "\U0001F600"}));
}

TEST_F(TakeTest, JoinsAndNormalisesFilePathsAndDeletesJobsThatLeaveTheirDirectory) {
    enum Verdict { handedOut, deleted, left };
    struct Case {
        std::string file;
        std::string location;  // relative to the job directory: where a file is put, if anywhere
        Verdict verdict;
    };
    // Jobs are named job-00, job-01, ... in table order.
    const Case cases[] = {
        {"0/photo.jpg", "0/photo.jpg", handedOut},
        {"0/../1/photo.jpg", "1/photo.jpg", handedOut},
        {"/0/a.txt", "0/a.txt", handedOut},
        {"0//a.txt", "0/a.txt", handedOut},
        {"./0/./a.txt", "0/a.txt", handedOut},
        {"0/a.txt/", "0/a.txt", handedOut},
        // Out of the job and back in: it ends inside, but no way beneath the folder leads there.
        {"../job-06/0/a.txt", "0/a.txt", left},
        {"0/...", "0/...", handedOut},
        {"../x", "", deleted},
        {"0/../../x", "", deleted},
        {".", "", deleted},
        {"", "", deleted},
        {"0/..", "", deleted},
        {"/", "", deleted},
        {"../job-14x/0/a.txt", "", deleted},  // a sibling whose name begins with the job's
        {"../../devices.json", "", deleted},
        // No path holds a NUL: an unreadable record, whatever comes after it.
        {std::string("0/photo.jpg\0", 12), "", left},
        {std::string("..\0/x", 5), "", left},
    };
    const auto nameOf = [](std::size_t i) {
        return "job-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        publish(nameOf(i), jobRecord(nameOf(i), {cases[i].file}));
        if (!cases[i].location.empty()) writeFile(jobDir(nameOf(i)) / cases[i].location, "x");
    }
    fs::create_directories(jobDir("job-14x") / "0");

    const auto taken = store.takePending();
    std::size_t next = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name = nameOf(i);
        SCOPED_TRACE("files: [\"" + c.file + "\"]");
        if (c.verdict != handedOut) {
            EXPECT_EQ(present(name), c.verdict == left);
            EXPECT_FALSE(marked(name));
            continue;
        }
        EXPECT_TRUE(marked(name));
        ASSERT_LT(next, taken.size());
        EXPECT_EQ(taken[next].job.id, name);
        EXPECT_EQ(taken[next].urls,
                  std::vector<fs::path>{jobDir(name).native() + "/" + c.location});
        EXPECT_EQ(contentOf(*taken[next].openFile(0)), "x");
        ++next;
    }
    EXPECT_EQ(next, taken.size());
    EXPECT_TRUE(fs::exists(jobDir("job-14x")));
}

// Here the recorded paths look harmless and contain no `..`; where they lead depends on links
// inside the job folder. Those that end outside get their job deleted, and those that stay inside
// are treated like ordinary paths.
TEST_F(TakeTest, AFilePathThroughALinkToOutsideEscapes) {
    const fs::path outside = tmp / "outside";
    writeFile(outside / "secret", "keep me");

    publish("a-dir-link", jobRecord("a-dir-link", {"0/secret"}));
    fs::create_directory_symlink(outside, jobDir("a-dir-link") / "0");
    publish("b-file-link", jobRecord("b-file-link", {"0/secret"}));
    fs::create_directories(jobDir("b-file-link") / "0");
    fs::create_symlink(outside / "secret", jobDir("b-file-link") / "0" / "secret");
    publish("c-relative-link", jobRecord("c-relative-link", {"0/outside/secret"}));
    // A relative target counts from the folder that holds the link. From
    // `store/inbox/c-relative-link`, the three steps up pass `inbox` and `store` and arrive at the
    // temporary directory, where `outside/secret` really exists.
    fs::create_directory_symlink("../../..", jobDir("c-relative-link") / "0");
    // Links whose targets do not exist yet lead outside all the same: such a job is deleted,
    // not merely left as one with a file missing.
    publish("d-dangling-file-link", jobRecord("d-dangling-file-link", {"0/secret"}));
    fs::create_directories(jobDir("d-dangling-file-link") / "0");
    fs::create_symlink(outside / "later", jobDir("d-dangling-file-link") / "0" / "secret");
    publish("e-dangling-dir-link", jobRecord("e-dangling-dir-link", {"0/x/secret"}));
    fs::create_directory_symlink(outside / "later-dir", jobDir("e-dangling-dir-link") / "0");
    // A link that stays inside the job is fine; the location keeps the path as recorded.
    publish("f-inner-link", jobRecord("f-inner-link", {"1/photo.jpg"}));
    writeFile(jobDir("f-inner-link") / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink("0", jobDir("f-inner-link") / "1");
    publish("g-dangling-inner-link", jobRecord("g-dangling-inner-link", {"1/photo.jpg"}));
    // Leads to a `0` in the same job that was never created. The path does not leave the job, so
    // this is a missing file and not an escape, and the job must survive.
    fs::create_directory_symlink("0", jobDir("g-dangling-inner-link") / "1");

    const auto taken = store.takePending();
    ASSERT_EQ(idsOf(taken), std::vector<std::string>{"f-inner-link"});
    EXPECT_EQ(taken[0].urls, std::vector<fs::path>{jobDir("f-inner-link") / "1" / "photo.jpg"});
    EXPECT_TRUE(present("g-dangling-inner-link")) << "a file missing inside: left as it is";
    EXPECT_FALSE(present("a-dir-link"));
    EXPECT_FALSE(present("b-file-link"));
    EXPECT_FALSE(present("c-relative-link"));
    EXPECT_FALSE(present("d-dangling-file-link"));
    EXPECT_FALSE(present("e-dangling-dir-link"));
    // Deleting a job has to remove the links in it and not what they point to, so the file outside
    // must still have its content.
    EXPECT_EQ(testing::readFile(outside / "secret"), "keep me");
}

// Jobs whose files are reached through every kind of link, below `root`.
void publishLinkedJobs(const fs::path& root) {
    const fs::path inbox = root / "inbox";
    // Writes the record and returns the job's folder, which lets a caller create the job and put
    // the first link or file into it in one expression.
    const auto job = [&](const std::string& name, const std::vector<std::string>& files) {
        fs::create_directories(inbox / name);
        writeFile(inbox / name / "job.json", jobRecord(name, files));
        return inbox / name;
    };
    writeFile(root / "outside" / "secret", "keep me");
    writeFile(job("a-plain", {"0/photo.jpg", "1/notes.txt"}) / "0" / "photo.jpg", "jpeg");
    writeFile(inbox / "a-plain" / "1" / "notes.txt", "notes");
    // The link is made before its target `0` exists. That is fine, since a symbolic link is only
    // stored text; the next line supplies the folder it names.
    fs::create_directory_symlink("0", job("b-inner-link", {"1/photo.jpg"}) / "1");
    writeFile(inbox / "b-inner-link" / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink(inbox / "c-absolute-inner-link" / "0",
                                 job("c-absolute-inner-link", {"1/photo.jpg"}) / "1");
    writeFile(inbox / "c-absolute-inner-link" / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink("../../outside", job("d-link-out", {"0/secret"}) / "0");
    // `0` resolves to the job folder itself, which is no file inside it. Such a job is expected to
    // be deleted, like one whose recorded path is `.`.
    fs::create_directory_symlink(".", job("e-link-to-itself", {"0"}) / "0");
    job("f-missing-file", {"0/photo.jpg"});
    fs::create_directory_symlink("0", job("g-dangling-inner-link", {"1/photo.jpg"}) / "1");
    // The path steps up into the inbox and returns through the sibling entry `i-link-to-h`, a link
    // to this same job. Judged by its text it leaves the job; with links resolved it ends inside,
    // and the job is expected to be taken.
    job("h-back-through-a-sibling-link", {"../i-link-to-h/0/photo.jpg"});
    writeFile(inbox / "h-back-through-a-sibling-link" / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink("h-back-through-a-sibling-link", inbox / "i-link-to-h");
    fs::create_directories(job("j-up-and-back", {"0/../0/photo.jpg"}) / "0");
    writeFile(inbox / "j-up-and-back" / "0" / "photo.jpg", "jpeg");
    // `0` is the inbox, so `0/k-link-to-the-inbox/x` comes back into this job and names an `x`
    // that was never written. The job is left in place as one with a file missing.
    fs::create_directory_symlink("..",
                                 job("k-link-to-the-inbox", {"0/k-link-to-the-inbox/x"}) / "0");
    // `1` points to `0` and `0` back to `1`, so resolving the path never arrives anywhere. It is
    // expected to be left as it is, neither taken nor deleted.
    fs::create_symlink("0", job("l-loop", {"1/x"}) / "1");
    fs::create_symlink("1", inbox / "l-loop" / "0");
}

// What a take did below `root`: the jobs it returned, their locations relative to the root, and
// what the inbox holds afterwards (marked " taken" where claimed).
struct Outcome {
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> locations;
    std::vector<std::string> left;
    bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const fs::path& root, const std::vector<TakenJob>& taken) {
    Outcome outcome;
    outcome.ids = idsOf(taken);
    for (const auto& t : taken) {
        outcome.locations.emplace_back();
        for (const auto& url : t.urls) {
            // Purely textual, so links in the location are not resolved: `1/photo.jpg` stays
            // `1/photo.jpg` even where `1` is a link to `0`. Removing the root makes the outcomes
            // of two different roots comparable.
            outcome.locations.back().push_back(url.lexically_relative(root).native());
        }
    }
    for (const auto& entry : fs::directory_iterator(root / "inbox")) {
        // fs::exists follows the entry, so a link to a claimed job is listed as taken as well.
        // That is why `i-link-to-h` shows up as taken although the link itself was never claimed.
        outcome.left.push_back(entry.path().filename().native() +
                               (fs::exists(entry.path() / ".taken") ? " taken" : ""));
    }
    // directory_iterator gives no particular order, so the list has to be sorted before two
    // inboxes can be compared.
    std::sort(outcome.left.begin(), outcome.left.end());
    return outcome;
}

TEST_F(TakeTest, WhatATakeHandsOutOpensThroughItsFolderAndWhatEndsInsideIsNeverDeleted) {
    publishLinkedJobs(root);
    const auto taken = store.takePending();
    // Inside: what openFile opens beneath the folder, relative links that stay below it included.
    EXPECT_EQ(idsOf(taken), (std::vector<std::string>{"a-plain", "b-inner-link", "j-up-and-back"}));
    for (const auto& job : taken) {
        for (std::size_t i = 0; i < job.job.files.size(); ++i) {
            EXPECT_NO_THROW(job.openFile(i)) << job.name << " " << job.job.files[i];
        }
    }
    // Left, unreadable: a file missing (also behind a link), a loop, a link as the entry, and
    // files that end inside by a way that openFile refuses (an absolute link, out and back).
    const auto leftAsTheyAre = std::vector<std::string>{"c-absolute-inner-link",
                                                        "f-missing-file",
                                                        "g-dangling-inner-link",
                                                        "h-back-through-a-sibling-link",
                                                        "i-link-to-h",
                                                        "k-link-to-the-inbox",
                                                        "l-loop"};
    auto left = leftAsTheyAre;
    left.insert(left.end(), {"a-plain taken", "b-inner-link taken", "j-up-and-back taken"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(outcomeOf(root, taken).left, left);
    std::map<std::string, std::string> problems;
    for (const auto& entry : store.inspect()) {
        if (entry.state == InboxEntry::State::unreadable) problems[entry.name] = entry.problem;
    }
    EXPECT_THAT(problems["c-absolute-inner-link"], ::testing::HasSubstr("symbolic link"));
    EXPECT_THAT(problems["h-back-through-a-sibling-link"], ::testing::HasSubstr("symbolic link"));
    EXPECT_EQ(testing::readFile(root / "outside" / "secret"), "keep me");

    // Where the kernel's check fails, the resolution still deletes what leads outside, and
    // nothing is handed out that the kernel did not find beneath its folder.
    const fs::path again = tmp / "again";
    publishLinkedJobs(again);
    auto withoutKernelCheck = std::make_shared<FaultyFileSystem>(
        [](auto op, auto&) { return op == FaultyFileSystem::Op::reach ? ENOSYS : 0; });
    const auto none = HandoffStore(again, withoutKernelCheck).takePending();
    EXPECT_TRUE(none.empty());
    left = leftAsTheyAre;
    left.insert(left.end(), {"a-plain", "b-inner-link", "j-up-and-back"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(outcomeOf(again, none).left, left);
}

TEST_F(TakeTest, ALargeInboxTakenFromSeveralThreadsGivesWhatOneThreadGives) {
    // Large enough to be taken from several threads; a few at a time, one thread takes it.
    const fs::path roots[] = {tmp / "threads", tmp / "one-thread"};
    Outcome outcomes[2];
    for (int i = 0; i < 2; ++i) {
        publishLinkedJobs(roots[i]);
        for (int j = 0; j < 120; ++j) {
            const std::string name = "job-" + std::to_string(1000 + j);
            const fs::path dir = roots[i] / "inbox" / name;
            std::vector<std::string> files{"0/photo.jpg"};
            if (j % 10 == 3) files = {"../x"};  // escaping
            writeFile(dir / "job.json", j % 10 == 5 ? "{" : jobRecord(name, files));
            writeFile(dir / "0" / "photo.jpg", "jpeg");
            if (j % 10 == 7) writeFile(dir / ".taken", "");
        }
        fs::create_directories(roots[i] / "inbox" / "job-staging.partial");
        const HandoffStore store(roots[i]);
        std::vector<TakenJob> taken;
        if (i == 0) {
            taken = store.takePending();
        } else {
            for (auto some = store.takePending(7); !some.empty(); some = store.takePending(7)) {
                taken.insert(taken.end(), some.begin(), some.end());
            }
        }
        outcomes[i] = outcomeOf(roots[i], taken);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    EXPECT_EQ(outcomes[0].ids.size(), 3u + 120u - 36u);
    EXPECT_TRUE(std::is_sorted(outcomes[0].ids.begin(), outcomes[0].ids.end()));
    EXPECT_TRUE(HandoffStore(roots[0]).takePending().empty());
}

TEST_F(TakeTest, LinksAreResolvedOnlyWhereTheKernelCannotDecide) {
    for (int i = 0; i < 20; ++i) publishJob("job-" + std::to_string(i + 10));
    publish("job-98", jobRecord("job-98", {"0/missing.jpg"}));
    publish("job-99", jobRecord("job-99", {"1/photo.jpg"}));
    writeFile(jobDir("job-99") / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink(jobDir("job-99") / "0", jobDir("job-99") / "1");
    std::vector<fs::path> resolved;
    int kernelChecks = 0;
    auto counting = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::resolve) resolved.push_back(p);
        if (op == FaultyFileSystem::Op::reach) ++kernelChecks;
        return 0;
    });
    EXPECT_EQ(HandoffStore(root, counting).takePending().size(), 20u);
    EXPECT_EQ(kernelChecks, 22);
    // The absolute link alone is resolved (it ends inside, and the job is left unreadable), and
    // the inbox once for the call; the kernel tells a missing file by itself.
    EXPECT_EQ(resolved, (std::vector<fs::path>{inbox, jobDir("job-99") / "1" / "photo.jpg"}));
    EXPECT_TRUE(present("job-99"));

    // Without the kernel's check, the inbox is still resolved once, whatever the number of jobs.
    for (const auto& entry : fs::directory_iterator(inbox)) fs::remove(entry.path() / ".taken");
    resolved.clear();
    counting->setFault([&](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::resolve) resolved.push_back(p);
        return op == FaultyFileSystem::Op::reach ? ENOSYS : 0;
    });
    EXPECT_EQ(HandoffStore(root, counting).takePending().size(), 0u);
    EXPECT_EQ(std::count(resolved.begin(), resolved.end(), inbox), 1);
    EXPECT_EQ(resolved.size(), 23u);
}

// Whether a file is inside its job has to be judged with the links of the root resolved on both
// sides, or else the whole store would look like an escape. The locations handed out still use the
// path the caller gave.
TEST_F(TakeTest, ARootReachedThroughALinkKeepsItsPathAndIsNotAnEscape) {
    publishJob("job");
    const fs::path link = tmp / "link-to-store";
    fs::create_directory_symlink(root, link);

    const auto taken = HandoffStore(link).takePending();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].urls, std::vector<fs::path>{link / "inbox" / "job" / "0" / "photo.jpg"});
}

TEST_F(TakeTest, ARelativeRootStillGivesAbsoluteLocations) {
    publishJob("job");
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    const auto taken = HandoffStore("store").takePending();
    // The working directory belongs to the whole process and now lies in a folder that is deleted
    // with the test. It is restored before the first ASSERT, which would otherwise leave the
    // function with it still changed.
    fs::current_path(before);

    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].urls, std::vector<fs::path>{jobDir("job") / "0" / "photo.jpg"});
}

// Both folders record the same id, so the id cannot tell the claims apart. `name` is the directory
// and is what release needs.
TEST_F(TakeTest, ReturnsTheRecordedIdEvenWhenItDiffersFromTheDirectory) {
    publish("directory-name", jobRecord("recorded-id", {}));
    publishJob("recorded-id");
    const auto taken = store.takePending();
    EXPECT_EQ(idsOf(taken), (std::vector<std::string>{"recorded-id", "recorded-id"}));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].name, "directory-name");
    EXPECT_EQ(taken[1].name, "recorded-id");
    EXPECT_TRUE(marked("directory-name"));

    // The name gives back the claim of that directory, not that of the recorded id.
    store.release(taken[0].name);
    EXPECT_FALSE(marked("directory-name"));
    EXPECT_TRUE(marked("recorded-id"));
}

// A record or a sparse file far larger than any record is not read at all: the job is skipped
// and left as it is.
TEST_F(TakeTest, ARecordLargerThanAnyJobIsUnreadableAndLeftAlone) {
    publishJob("a-huge");
    // Grows the file to 400 MiB, or 419,430,400 bytes, without writing them; the added part reads
    // as zeros. A store that loaded the record before looking at its size would have to read it
    // all.
    fs::resize_file(jobDir("a-huge") / "job.json", std::uintmax_t(400) << 20);
    // Spaces after a JSON value are legal, so this record would decode. It exceeds the limit by
    // exactly the length of the record in front of the padding, and size is the only reason to
    // refuse it.
    publish("b-just-too-large",
            jobRecord("b-just-too-large", {}) + std::string(HandoffStore::maxRecordBytes, ' '));
    publishJob("c-fine");
    EXPECT_EQ(idsOf(store.takePending()), std::vector<std::string>{"c-fine"});
    EXPECT_FALSE(marked("a-huge"));
    EXPECT_FALSE(marked("b-just-too-large"));
    EXPECT_EQ(fs::file_size(jobDir("a-huge") / "job.json"), std::uintmax_t(400) << 20);
    // Entries are sorted by name, so index 0 is `a-huge`. Inspecting has to apply the same size
    // limit as taking does.
    EXPECT_EQ(store.inspect().at(0).state, InboxEntry::State::unreadable);
}

// An entry that is a link leads to another directory: release leaves that one's marker alone.
TEST_F(TakeTest, ReleaseOfALinkEntryLeavesTheMarkerItLeadsTo) {
    const fs::path elsewhere = tmp / "elsewhere";
    writeFile(elsewhere / ".taken", "");
    fs::create_directories(inbox);
    fs::create_directory_symlink(elsewhere, jobDir("x"));
    EXPECT_EQ(store.release("x").status, EntryOutcome::Status::absent);
    EXPECT_TRUE(fs::exists(elsewhere / ".taken"));
    EXPECT_TRUE(fs::is_symlink(jobDir("x")));

    // Nor when the entry becomes a link just before it is opened: it is never followed.
    auto swapped = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
        // The is_symlink test makes the swap happen once: after it, the entry is a link already
        // and further calls let the operation through unchanged.
        if (op == FaultyFileSystem::Op::openDirectory && p == jobDir("y") && !fs::is_symlink(p)) {
            fs::remove_all(p);
            fs::create_directory_symlink(elsewhere, p);
        }
        return 0;
    });
    publishJob("y");
    // With this marker the release would succeed if the folder stayed in place. The status
    // `absent` therefore shows that the swapped entry was noticed, not that there was no claim.
    writeFile(jobDir("y") / ".taken", "");
    EXPECT_EQ(HandoffStore(root, swapped).release("y").status, EntryOutcome::Status::absent);
    EXPECT_TRUE(fs::exists(elsewhere / ".taken"));
}

// Giving back a claim says what came of it; one that cannot be removed or flushed is a failure.
TEST_F(TakeTest, ReleaseSaysWhatItFound) {
    using Status = EntryOutcome::Status;
    publishJob("taken");
    publishJob("pending");
    writeFile(jobDir("taken") / ".taken", "");
    EXPECT_EQ(store.release("pending").status, Status::notTaken);
    EXPECT_EQ(store.release("taken").status, Status::done);
    EXPECT_FALSE(marked("taken"));
    EXPECT_EQ(store.release("gone").status, Status::absent);

    writeFile(jobDir("taken") / ".taken", "");
    // The order matters. Failing the removal leaves the marker where it is, so the second round
    // still has a claim to release and reaches the flush. A removal that cannot be made durable
    // counts as failed as well.
    for (const auto op : {FaultyFileSystem::Op::removeFile, FaultyFileSystem::Op::sync}) {
        auto readOnly = std::make_shared<FaultyFileSystem>(
            [op](auto asked, auto&) { return asked == op ? EROFS : 0; });
        const EntryOutcome outcome = HandoffStore(root, readOnly).release("taken");
        EXPECT_EQ(outcome.status, Status::failed);
        ASSERT_TRUE(outcome.problem);
        EXPECT_EQ(outcome.problem->sentence,
                  "Couldn't release the job \u201ctaken\u201d: Read-only file system");
    }
}

TEST_F(TakeTest, ATakenJobComesBackOnlyWhenItsMarkerIsDeleted) {
    publishJob("job");
    EXPECT_EQ(store.takePending().size(), 1u);
    EXPECT_TRUE(store.takePending().empty());
    // The store keeps no memory of what it handed out. The marker on disk is the whole state, so
    // the same object returns the job again as soon as the marker is gone.
    fs::remove(jobDir("job") / ".taken");
    EXPECT_EQ(idsOf(store.takePending()), std::vector<std::string>{"job"});
}

// A claim that cannot be made for a reason of the store as a whole (a disk gone read-only, no
// inodes or blocks left, a failing disk) hands nothing out: the job stays pending, the take stops
// there and says why. One that fails for a reason of its entry alone (a job folder the consumer
// may not write, a link) passes that entry over, says so once, and goes on.
TEST_F(TakeTest, AClaimThatCannotBeMadeStopsTheTakeOnlyForAReasonOfTheWholeStore) {
    publishJob("a");
    publishJob("b");
    publishJob("c");
    for (const int error : {EROFS, ENOSPC, EDQUOT, EIO, EACCES, EPERM, ELOOP}) {
        SCOPED_TRACE(error);
        const bool entryAlone = error == EACCES || error == EPERM || error == ELOOP;
        // Where links are refused, a marker of the job's own is tried too.
        auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            using Op = FaultyFileSystem::Op;
            return (op == Op::link || op == Op::createFile) && p.parent_path() == jobDir("b")
                       ? error
                       : 0;
        });
        const HandoffStore faultyStore(root, faulty);
        std::vector<std::string> delivered;
        const TakeReport report = faultyStore.takePending(10, [&](auto batch) {
            for (const auto& taken : batch) delivered.push_back(taken.name);
            return batch.size();
        });
        const std::string reason = std::error_code(error, std::generic_category()).message();
        EXPECT_FALSE(marked("b"));
        if (entryAlone) {
            EXPECT_EQ(delivered, (std::vector<std::string>{"a", "c"}));
            EXPECT_FALSE(report.failure);
            ASSERT_EQ(report.skipped.size(), 1u);
            EXPECT_EQ(report.skipped[0].name, "b");
            EXPECT_EQ(report.skipped[0].sentence,
                      "Skipped \u201cb\u201d: it couldn't be claimed: " + reason);
        } else {
            EXPECT_EQ(delivered, std::vector<std::string>{"a"});
            EXPECT_EQ(report.delivered, 1u);
            ASSERT_TRUE(report.failure);
            EXPECT_EQ(report.failure->name, "b");
            EXPECT_EQ(report.failure->reason, std::error_code(error, std::generic_category()));
            EXPECT_EQ(report.failure->sentence, "Couldn't claim the job \u201cb\u201d: " + reason);
            EXPECT_FALSE(marked("c")) << "nothing is claimed beyond the failure";
        }
        EXPECT_TRUE(faultyStore.takePending().empty());
        fs::remove(jobDir("a") / ".taken");
        fs::remove(jobDir("c") / ".taken");
    }
    EXPECT_EQ(idsOf(store.takePending()), (std::vector<std::string>{"a", "b", "c"}));
}

// The file that a batch's markers share, in the take's own folder of the inbox.
bool sharedMarker(const fs::path& p) {
    return p.parent_path().filename().native().starts_with(".claims.");
}

// A claim whose flush fails is not handed out either: were it lost in a power loss, the job
// would be handed out again. It is given back. The marker is flushed as well as its folder:
// without a journal, a file system writes a new file's inode only when the file is flushed.
TEST_F(TakeTest, AClaimThatCannotBeFlushedIsGivenBack) {
    publishJob("a");
    publishJob("b");
    for (const bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "the marker's flush fails" : "the folder's flush fails");
        auto faulty = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            const bool failing = marker ? sharedMarker(p) : p == jobDir("b");
            return op == FaultyFileSystem::Op::syncAll && failing ? EIO : 0;
        });
        bool delivered = false;
        const TakeReport report = HandoffStore(root, faulty).takePending(10, [&](auto batch) {
            delivered = true;
            return batch.size();
        });
        EXPECT_FALSE(delivered);
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.failure->sentence,
                  "Couldn't claim the job \u201ca\u201d: Input/output error");
        EXPECT_FALSE(marked("a"));
        EXPECT_FALSE(marked("b"));
    }
}

// A large batch closes each folder it claims and flushes their file system whole: when that
// flush fails, the batch is given back as well, through the folders opened again.
TEST_F(TakeTest, ALargeBatchWhoseFileSystemCannotBeFlushedIsGivenBack) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("job-" + std::to_string(1000 + i));
        publishJob(names.back(), {});
    }
    auto faulty = std::make_shared<FaultyFileSystem>(
        [&](auto op, auto&) { return op == FaultyFileSystem::Op::syncFileSystem ? EIO : 0; });
    std::vector<std::string> delivered;
    const TakeReport report = HandoffStore(root, faulty).takePending(1000, [&](auto batch) {
        for (const auto& taken : batch) delivered.push_back(taken.name);
        return batch.size();
    });
    ASSERT_TRUE(report.failure);
    EXPECT_EQ(report.failure->reason, std::errc::io_error);
    EXPECT_GE(delivered.size(), 8u) << "the first batch is flushed folder by folder";
    EXPECT_LT(delivered.size(), names.size());
    EXPECT_EQ(delivered, std::vector<std::string>(names.begin(), names.begin() + delivered.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(marked(names[i]), i < delivered.size()) << names[i];
    }
}

// A take spends part of the descriptors that the process may open. Running out of them is the
// consumer's want, never a job's fault: no job is skipped for it or left claimed. With few left,
// the take goes on one job at a time; with none left for even one job, it says so and stops.
TEST_F(TakeTest, FewDescriptorsSlowATakeDownAndNoneStopItButNoJobIsSkipped) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("job-" + std::to_string(1000 + i));
        publishJob(names.back());
    }
    // Everything the limited take meets is met once before the limit.
    publishJob("warm-up");
    ASSERT_EQ(store.takePending().size(), names.size() + 1);
    fs::remove_all(jobDir("warm-up"));
    for (const auto& name : names) fs::remove(jobDir(name) / ".taken");

    {
        // Both descriptors are spent before a job's record is read.
        const testing::DescriptorLimit limit(2);
        const TakeReport report = store.takePending(1000, [](auto batch) { return batch.size(); });
        EXPECT_EQ(report.delivered, 0u);
        EXPECT_TRUE(report.skipped.empty());
        ASSERT_TRUE(report.failure);
        EXPECT_EQ(report.failure->reason, std::errc::too_many_files_open);
        EXPECT_EQ(report.failure->sentence,
                  "Couldn't claim the job \u201cjob-1000\u201d: " +
                      std::error_code(EMFILE, std::generic_category()).message());
    }
    for (const auto& name : names) EXPECT_FALSE(marked(name)) << name;

    // The caller holds most of what it may open: the first batch's open folders run out.
    std::vector<int> held;
    for (int i = 0; i < 100; ++i) held.push_back(::dup(0));
    std::vector<std::string> delivered;
    TakeReport report;
    {
        const testing::DescriptorLimit limit(6);
        report = store.takePending(1000, [&](auto batch) {
            for (const auto& taken : batch) delivered.push_back(taken.name);
            return batch.size();
        });
    }
    for (const int fd : held) ::close(fd);
    EXPECT_FALSE(report.failure) << report.failure->sentence;
    EXPECT_TRUE(report.skipped.empty()) << report.skipped.front().sentence;
    EXPECT_EQ(delivered, names);
    for (const auto& name : names) EXPECT_TRUE(marked(name)) << name;
}

TEST_F(TakeTest, AMarkerThatAppearedMeanwhileMeansAnotherConsumerWon) {
    publishJob("a");
    publishJob("b");
    auto faulty = std::make_shared<FaultyFileSystem>([this](auto op, const fs::path& p) {
        return op == FaultyFileSystem::Op::link && p == jobDir("a") / ".taken" ? EEXIST : 0;
    });
    EXPECT_EQ(idsOf(HandoffStore(root, faulty).takePending()), std::vector<std::string>{"b"});
}

TEST_F(TakeTest, FailuresOfTheFileSystemAreNeverThrown) {
    publishJob("a");
    publishJob("b");
    publishJob("c", {"../x"});
    auto faulty = std::make_shared<FaultyFileSystem>([](auto op, const fs::path& p) {
        // Unlistable inbox first; then an unreadable "a" and an undeletable "c".
        if (op == FaultyFileSystem::Op::list) return EACCES;
        if (op == FaultyFileSystem::Op::readFile && p.parent_path().filename() == "a") return EIO;
        if (op == FaultyFileSystem::Op::removeAll) return EBUSY;
        return 0;
    });
    const HandoffStore faultyStore(root, faulty);
    EXPECT_TRUE(faultyStore.takePending().empty());

    faulty->setFault([](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::readFile && p.parent_path().filename() == "a") return EIO;
        if (op == FaultyFileSystem::Op::removeAll) return EBUSY;
        return 0;
    });
    EXPECT_EQ(idsOf(faultyStore.takePending()), std::vector<std::string>{"b"});
    EXPECT_FALSE(marked("a"));
    EXPECT_FALSE(present("c")) << "withdrawn, though its removal failed: for a purge";

    faulty->setFault({});
    EXPECT_EQ(idsOf(faultyStore.takePending()), std::vector<std::string>{"a"});
    store.purge(-1, std::chrono::system_clock::now());
    EXPECT_TRUE(std::filesystem::is_empty(inbox));
}

TEST_F(TakeTest, TwoConsumersRacingNeverTakeTheSameJob) {
    constexpr int rounds = 100;
    constexpr int jobsPerRound = 16;
    for (int round = 0; round < rounds; ++round) {
        // Starts each round from an empty inbox, so that jobs claimed in the round before do not
        // have to be walked again.
        fs::remove_all(inbox);
        std::set<std::string> published;
        for (int i = 0; i < jobsPerRound; ++i) {
            const std::string name = "job-" + std::to_string(round) + "-" + std::to_string(i);
            publishJob(name);
            published.insert(name);
        }

        std::latch start(2);
        std::vector<TakenJob> takenBy[2];
        std::thread consumers[2];
        for (int c = 0; c < 2; ++c) {
            consumers[c] = std::thread([&, c] {
                const HandoffStore own(root);
                // Both threads wait until the other has its store ready, which makes the two takes
                // overlap as much as possible. Without the latch the first might finish before the
                // second begins.
                start.arrive_and_wait();
                // Each thread writes only its own slot, and the slots are read after the join, so
                // no lock is needed.
                takenBy[c] = own.takePending();
            });
        }
        for (auto& t : consumers) t.join();

        // A multiset keeps duplicates, so one comparison catches both kinds of mistake: a job
        // taken twice appears twice, and a job lost between the consumers is missing.
        std::multiset<std::string> all;
        for (const auto& taken : takenBy) {
            for (const auto& id : idsOf(taken)) all.insert(id);
        }
        ASSERT_EQ(all, std::multiset<std::string>(published.begin(), published.end()))
            << "round " << round;
    }
}

TEST_F(TakeTest, TakesWhatSubmitPublished) {
    const fs::path source = tmp / "photo.jpg";
    writeFile(source, "jpeg bytes");
    const HandoffJob submitted = store.submit(std::vector<fs::path>{source}, "phone");

    const auto taken = store.takePending();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].job.id, submitted.id);
    EXPECT_EQ(taken[0].job.files, submitted.files);
    // The record keeps whole seconds while submit returns the finer time it measured, so the
    // fraction is cut off before comparing: 12:00:07.85 comes back as 12:00:07.
    EXPECT_EQ(taken[0].job.createdAt,
              std::chrono::floor<std::chrono::seconds>(submitted.createdAt));
    ASSERT_EQ(taken[0].urls.size(), 1u);
    // The first submitted file goes into a subfolder named `0`, under its own file name.
    EXPECT_EQ(taken[0].urls[0], inbox / submitted.id / "0" / "photo.jpg");
    EXPECT_EQ(testing::readFile(taken[0].urls[0]), "jpeg bytes");
}

TEST_F(TakeTest, AJobFinishedWhileBeingTakenIsNotReturned) {
    publishJob("a");
    publishJob("b");
    // Another consumer finishes "a" between this one's checks and its marker.
    auto faulty = std::make_shared<FaultyFileSystem>([this](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::link && p == jobDir("a") / ".taken") store.finish("a");
        return 0;
    });
    EXPECT_EQ(idsOf(HandoffStore(root, faulty).takePending()), std::vector<std::string>{"b"});
}

TEST_F(TakeTest, ClaimsAreFlushedTogetherBeforeTheyAreReturned) {
    publishJob("a");
    publishJob("b");
    publishJob("c", {"../x"});
    struct Recorder : FaultyFileSystem {
        using FaultyFileSystem::FaultyFileSystem;
        std::vector<std::vector<fs::path>> batches;
        void syncAll(const std::vector<Handle*>& dirs) override {
            batches.emplace_back();
            for (const Handle* dir : dirs) batches.back().push_back(dir->path());
            FaultyFileSystem::syncAll(dirs);
        }
    };
    std::vector<FaultyFileSystem::Op> ops;
    auto recorder = std::make_shared<Recorder>([&](auto op, const fs::path&) {
        ops.push_back(op);
        return 0;
    });
    std::vector<std::string> delivered;
    const TakeReport report =
        HandoffStore(root, recorder).takePending(100, [&](std::span<const TakenJob> batch) {
            using Op = FaultyFileSystem::Op;
            const auto flush = std::find(ops.begin(), ops.end(), Op::syncAll);
            EXPECT_NE(flush, ops.end());
            // The claims' flush, then their mark as handed out and its flush.
            EXPECT_EQ(
                std::vector<Op>(flush, ops.end()),
                (std::vector<Op>{Op::syncAll, Op::syncAll, Op::syncAll, Op::append, Op::sync}))
                << "the flush is the last step before the batch is handed out";
            for (const auto& taken : batch) {
                EXPECT_TRUE(marked(taken.name));
                delivered.push_back(taken.name);
            }
            return batch.size();
        });
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(report.delivered, 2u);
    ASSERT_EQ(recorder->batches.size(), 1u);
    // Each claim's directory, and the marker they share: a new file is on the disk once both it
    // and its directory are flushed.
    ASSERT_EQ(recorder->batches[0].size(), 3u);
    EXPECT_EQ(recorder->batches[0][0], jobDir("a"));
    EXPECT_EQ(recorder->batches[0][1], jobDir("b"));
    EXPECT_TRUE(sharedMarker(recorder->batches[0][2])) << recorder->batches[0][2];
}

// The walk hands jobs out in batches, in order; where deliver stops, the rest of its batch is
// given back and nothing more is claimed, and what it throws reaches the caller once the claims
// are given back.
TEST_F(TakeTest, DeliverGetsBatchesInOrderAndWhatItDidNotTakeIsGivenBack) {
    constexpr int jobs = 300;  // several batches, some of them taken from several threads
    std::vector<std::string> names;
    for (int i = 0; i < jobs; ++i) {
        names.push_back("job-" + std::to_string(1000 + i));
        publishJob(names.back(), {});
    }
    // Reads the claims back from disk in name order, so the result can be compared directly with
    // the list of delivered names.
    const auto markedNames = [&] {
        std::vector<std::string> result;
        for (const auto& name : names) {
            if (marked(name)) result.push_back(name);
        }
        return result;
    };

    // Stops within the third batch, at its fifth job.
    std::vector<std::string> delivered;
    std::vector<std::size_t> sizes;
    TakeReport report = store.takePending(jobs, [&](std::span<const TakenJob> batch) {
        sizes.push_back(batch.size());
        // Accepts the first two batches whole and five jobs of the third, which relies on the
        // third having at least five. What was delivered is then the sizes of the first two
        // batches plus 5, and it must be a prefix of `names`.
        const std::size_t accepted = sizes.size() == 3 ? 5 : batch.size();
        for (std::size_t i = 0; i < accepted; ++i) delivered.push_back(batch[i].name);
        return accepted;
    });
    ASSERT_EQ(sizes.size(), 3u);
    // The second batch is larger than the first: the first jobs reach the consumer early, and
    // later batches grow.
    EXPECT_GT(sizes[1], sizes[0]);
    EXPECT_EQ(report.delivered, delivered.size());
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(delivered, std::vector<std::string>(names.begin(), names.begin() + delivered.size()));
    EXPECT_EQ(markedNames(), delivered) << "nothing beyond what was delivered stays claimed";

    // A deliver that throws: its whole batch is given back.
    EXPECT_THROW(
        store.takePending(jobs, [](auto) -> std::size_t { throw std::runtime_error("x"); }),
        std::runtime_error);
    // The jobs claimed for the batch that threw are pending again, while the claims from the
    // earlier take, which were accepted, are left alone.
    EXPECT_EQ(markedNames(), delivered);

    // The rest, in as many batches as it takes, within the limit.
    std::vector<std::string> rest;
    // The limit is one less than what is pending, so exactly the last job must stay unclaimed.
    // With `n` delivered before, this take returns 299 - n jobs.
    report = store.takePending(jobs - delivered.size() - 1, [&](auto batch) {
        for (const auto& taken : batch) rest.push_back(taken.name);
        return batch.size();
    });
    EXPECT_EQ(report.delivered, jobs - delivered.size() - 1);
    EXPECT_EQ(rest, std::vector<std::string>(names.begin() + delivered.size(), names.end() - 1));
    EXPECT_FALSE(marked(names.back()));
}

// Ids are random: a job published while a take walks the inbox may sort before where it has got
// to. An unlimited take lists the inbox again at its end until a listing finds nothing new.
TEST_F(TakeTest, AJobPublishedDuringTheWalkIsTakenByTheSameCall) {
    for (const char* name : {"b", "d"}) publishJob(name);
    int batches = 0;
    std::vector<std::string> delivered;
    const TakeReport report = store.takePending(100, [&](auto batch) {
        // The first batch is `b` and `d`. While it is being delivered, `a` and `e` appear, and the
        // next listing hands them out as the second batch in name order. During that one `0`
        // appears and becomes the third. The listing after that finds nothing new, and deliver is
        // not called with an empty batch.
        if (++batches == 1) {
            publishJob("a");                              // before where the walk got to
            fs::create_directories(inbox / "c.partial");  // never a job: no new listing
            publishJob("e");
        } else if (batches == 2) {
            publishJob("0");
        }
        for (const auto& taken : batch) delivered.push_back(taken.name);
        return batch.size();
    });
    EXPECT_EQ(delivered, (std::vector<std::string>{"b", "d", "a", "e", "0"}));
    EXPECT_EQ(report.delivered, 5u);
    EXPECT_EQ(batches, 3);
}

// What a take passes over is said once per call: entries it leaves as they are, and those it
// deletes.
TEST_F(TakeTest, TheReportNamesWhatWasPassedOverAndWhy) {
    fs::create_directories(inbox);
    publishJob("a-pending");
    // The text is six characters long, so the parser runs out of input at column 7, the position
    // named in the expected sentence below.
    publish("b-not-json", "{\"id\":");
    fs::create_directories(jobDir("c-no-record"));
    publish("d-missing-file", jobRecord("d-missing-file", {"0/photo.jpg"}));
    publishJob("e-escaping", {"../x"});
    // Leads to a real directory, so the entry is refused for being a link and not for a missing
    // target.
    fs::create_directory_symlink(tmp.path(), jobDir("f-link"));
    writeFile(jobDir("g-stray"), "x");
    publishJob("h-staging.partial");
    publishJob("i-taken");
    writeFile(jobDir("i-taken") / ".taken", "");

    const TakeReport report = store.takePending(100, [](auto batch) { return batch.size(); });
    EXPECT_EQ(report.delivered, 1u);
    std::vector<std::string> sentences;
    for (const auto& skipped : report.skipped) sentences.push_back(skipped.sentence);
    // Nine entries give six sentences, in name order. The pending job is delivered, and the
    // staging folder and the claimed job are passed over without a word, since both are normal
    // states of an inbox.
    EXPECT_EQ(sentences,
              (std::vector<std::string>{
                  "Skipped \u201cb-not-json\u201d: its record isn't a job: parse error at line 1, "
                  "column 7: syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal",
                  "Skipped \u201cc-no-record\u201d: its record couldn't be read: No such file or "
                  "directory",
                  "Skipped \u201cd-missing-file\u201d: its file \u201c0/photo.jpg\u201d is missing",
                  "Deleted \u201ce-escaping\u201d: its file \u201c../x\u201d leads outside its "
                  "folder",
                  "Skipped \u201cf-link\u201d: it is a symbolic link, which the store doesn't "
                  "follow",
                  "Skipped \u201cg-stray\u201d: it isn't a job folder"}));
    // Index 1 is `c-no-record`. The error code is kept beside the sentence, so a caller can tell
    // the cause without reading the text.
    EXPECT_EQ(report.skipped.at(1).reason, std::errc::no_such_file_or_directory);
}

// A job file that is no regular file, or is not there, would block or fail the consumer that
// opens it: the job is left pending and untouched, shows as unreadable, and purge removes it by
// age.
TEST_F(TakeTest, AJobWhoseFileIsMissingOrNoRegularFileIsLeftAsItIs) {
    publish("a-fifo", jobRecord("a-fifo", {"0/photo.jpg"}));
    fs::create_directories(jobDir("a-fifo") / "0");
    ASSERT_EQ(::mkfifo((jobDir("a-fifo") / "0" / "photo.jpg").c_str(), 0600), 0);
    publish("b-directory", jobRecord("b-directory", {"0/photo.jpg"}));
    fs::create_directories(jobDir("b-directory") / "0" / "photo.jpg");
    publishJob("c-one-of-two-missing", {"0/photo.jpg", "1/notes.txt"});
    fs::remove(jobDir("c-one-of-two-missing") / "1" / "notes.txt");
    publish("d-link-to-a-fifo", jobRecord("d-link-to-a-fifo", {"1/photo.jpg"}));
    fs::create_directories(jobDir("d-link-to-a-fifo") / "0");
    ASSERT_EQ(::mkfifo((jobDir("d-link-to-a-fifo") / "0" / "fifo").c_str(), 0600), 0);
    // The recorded `1/photo.jpg` passes two links, `1` to `0` and `photo.jpg` to `fifo`, and stays
    // inside the job throughout. It must be judged by what it finally reaches, which is no regular
    // file.
    fs::create_directory_symlink("0", jobDir("d-link-to-a-fifo") / "1");
    fs::create_symlink("fifo", jobDir("d-link-to-a-fifo") / "0" / "photo.jpg");

    EXPECT_TRUE(store.takePending().empty());
    for (const auto& entry : store.inspect()) {
        EXPECT_EQ(entry.state, InboxEntry::State::unreadable) << entry.name;
        // Unreadable can also describe a job whose record decoded well and whose files are the
        // problem, so the state does not tell whether `job` is set.
        EXPECT_TRUE(entry.job) << "its record is shown: " << entry.name;
        EXPECT_FALSE(marked(entry.name));
    }
    EXPECT_EQ(store.inspect().size(), 4u);
    for (const auto& entry : fs::directory_iterator(inbox)) {
        // Set only after the folders are complete, because adding an entry to a directory updates
        // its modification time. Two hours, or 7200 seconds, is past the 3600 given to purge
        // below.
        zuvo::testing::setModified(entry.path(),
                                   std::chrono::system_clock::now() - std::chrono::hours(2));
    }
    EXPECT_TRUE(store.purge(3600, std::chrono::system_clock::now()).empty());
    EXPECT_TRUE(fs::is_empty(inbox));
}

// A job directory swapped for a link, or moved away, between being opened and being marked: the
// marker stays in the job's own directory and is taken back, and the job is not handed out.
TEST_F(TakeTest, AJobSwappedAwayWhileItIsClaimedIsNotHandedOut) {
    publishJob("job");
    const fs::path decoy = tmp / "decoy";
    fs::create_directories(decoy);
    writeFile(decoy / "job.json", jobRecord("decoy", {}));
    auto swapping = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::link && p == jobDir("job") / ".taken") {
            fs::rename(jobDir("job"), tmp / "moved");
            fs::create_directory_symlink(decoy, jobDir("job"));
        }
        return 0;
    });
    EXPECT_TRUE(HandoffStore(root, swapping).takePending().empty());
    EXPECT_FALSE(fs::exists(tmp / "moved" / ".taken"));
    EXPECT_FALSE(fs::exists(decoy / ".taken"));
}

// A hostile neighbour swaps job directories for links to decoys (renameat2 RENAME_EXCHANGE),
// again and again, while consumers take: no decoy is marked or handed out, no job is handed out
// twice, and every location handed out lies inside its job once the swapping stops.
TEST_F(TakeTest, JobsSwappedForLinksWhileTakesRunAreTakenOnceAndNeverOutside) {
    constexpr int jobs = 40;
    for (int i = 0; i < jobs; ++i) {
        const std::string name = "job-" + std::to_string(10 + i);
        publishJob(name);
        // The decoy differs from its job both in the recorded id, such as `job-10-decoy`, and in
        // the content of its photo, so a mix-up shows whether it happened on reading the record or
        // on building the locations.
        writeFile(tmp / "decoys" / name / "job.json", jobRecord(name + "-decoy", {"0/photo.jpg"}));
        writeFile(tmp / "decoys" / name / "0" / "photo.jpg", "decoy");
        fs::create_directories(tmp / "swap");
        fs::create_directory_symlink(tmp / "decoys" / name, tmp / "swap" / name);
    }
    // Swaps the two names in one atomic step, so `inbox/name` is never missing: it is either the
    // real folder or the link to the decoy. Calling it a second time restores the first
    // arrangement.
    const auto exchange = [&](const std::string& name) {
        return ::renameat2(AT_FDCWD, jobDir(name).c_str(), AT_FDCWD, (tmp / "swap" / name).c_str(),
                           RENAME_EXCHANGE) == 0;
    };
    // Two exchanges leave job-10 where it was, so this tries out the system call without
    // disturbing the setup. It runs before any thread is started, which keeps the early exit
    // simple.
    if (!exchange("job-10") || !exchange("job-10")) GTEST_SKIP() << "no RENAME_EXCHANGE here";

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Each exchange is undone right after: once stopped, every job is back in place.
        for (unsigned round = 0; !stop; ++round) {
            const std::string name = "job-" + std::to_string(10 + round % jobs);
            if (exchange(name)) {
                std::this_thread::yield();
                exchange(name);
            }
        }
    });
    std::mutex mutex;
    std::vector<TakenJob> handedOut;
    std::vector<std::thread> consumers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int c = 0; c < 3; ++c) {
        consumers.emplace_back([&, c] {
            const HandoffStore own(root);
            while (std::chrono::steady_clock::now() < deadline) {
                // Consumer 1 takes one job at a time and the other two take five, which mixes
                // short and longer claims while the folders are being swapped.
                for (auto& taken : own.takePending(c % 2 ? 1 : 5)) {
                    const std::lock_guard lock(mutex);
                    handedOut.push_back(std::move(taken));
                }
            }
        });
    }
    for (auto& t : consumers) t.join();
    // The swapping goes on until the consumers are done. Only after the join is each job back in
    // place, and the checks below, which follow the locations again, depend on that.
    stop = true;
    swapper.join();
    // A job that was a link whenever a consumer looked at it was passed over and is still pending.
    // This last undisturbed take collects such jobs, so that the total can be checked exactly.
    for (auto& taken : store.takePending()) handedOut.push_back(std::move(taken));

    std::multiset<std::string> names;
    for (const auto& taken : handedOut) {
        names.insert(taken.name);
        EXPECT_EQ(taken.job.id, taken.name) << "a decoy's record was handed out";
        for (const auto& url : taken.urls) {
            // A location has the form `job/0/photo.jpg`, so its grandparent must be the job's
            // folder. Resolving both sides would expose a location that leads to a decoy.
            EXPECT_EQ(fs::canonical(url).parent_path().parent_path(),
                      fs::canonical(jobDir(taken.name)))
                << url;
            EXPECT_EQ(testing::readFile(url), "jpeg") << url;
        }
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) {
        const std::string name = "job-" + std::to_string(10 + i);
        EXPECT_EQ(names.count(name), 1u) << name;
        EXPECT_FALSE(fs::exists(tmp / "decoys" / name / ".taken")) << name;
    }
}

// A neighbour who may write in the inbox swaps a folder of the store's own making (a take's claim
// folder, one a killed take left, a failed send's staging folder) with a real job just before its
// removal: the removal finds another item under the name, and leaves it.
TEST_F(TakeTest, AFolderOfTheStoresOwnSwappedForAJobJustBeforeItsRemovalCostsTheJobNothing) {
    publishJob("probe");
    if (::renameat2(AT_FDCWD, jobDir("probe").c_str(), AT_FDCWD, jobDir("probe").c_str(),
                    RENAME_EXCHANGE) != 0) {
        GTEST_SKIP() << "no RENAME_EXCHANGE here";
    }
    struct Case {
        std::string name;
        std::string removed;  // how the name of the folder swapped ends
        std::function<void(const fs::path& root, const std::shared_ptr<FileSystem>&)> run;
    };
    const Case cases[] = {
        {"the claim folder at a take's end", ".partial",
         [](const fs::path& root, const std::shared_ptr<FileSystem>& fs) {
             HandoffStore(root, fs).takePending();
         }},
        {"a claim folder that a killed take left", ".claims.0123456789abcdef.partial",
         [](const fs::path& root, const std::shared_ptr<FileSystem>& fs) {
             fs::create_directories(root / "inbox" / ".claims.0123456789abcdef.partial");
             HandoffStore(root, fs).takePending();
         }},
        {"the staging folder of a send that fails", ".partial",
         [](const fs::path& root, const std::shared_ptr<FileSystem>& fs) {
             writeFile(root / "photo.jpg", "jpeg");
             EXPECT_THROW(HandoffStore(root, fs).submit({root / "photo.jpg"}, "phone"),
                          std::system_error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path here = tmp / "cases" / c.name;
        const fs::path real = here / "inbox" / "real";
        // The real job, held by another consumer: none of these runs touches it on its own.
        writeFile(real / "job.json", jobRecord("real", {"0/photo.jpg"}));
        writeFile(real / "0" / "photo.jpg", "jpeg");
        writeFile(real / ".taken", "");
        writeFile(here / "inbox" / "pending" / "job.json", jobRecord("pending", {"0/photo.jpg"}));
        writeFile(here / "inbox" / "pending" / "0" / "photo.jpg", "jpeg");
        bool swapped = false;
        const auto swapping = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
            using Op = FaultyFileSystem::Op;
            if (op == Op::copyFile) return EIO;  // the send fails
            if (op == Op::removeAll && !swapped && p.filename().native().ends_with(c.removed)) {
                swapped =
                    ::renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, real.c_str(), RENAME_EXCHANGE) == 0;
            }
            return 0;
        });
        c.run(here, swapping);
        EXPECT_TRUE(swapped);
        // Whole, under whichever name the neighbour left it.
        std::size_t whole = 0;
        for (const auto& entry : fs::directory_iterator(here / "inbox")) {
            std::ifstream record(entry.path() / "job.json");
            const std::string text{std::istreambuf_iterator<char>(record), {}};
            if (text.find("\"real\"") == std::string::npos) continue;
            whole += testing::readFile(entry.path() / "0" / "photo.jpg") == "jpeg";
        }
        EXPECT_EQ(whole, 1u);
    }
}

// A hostile neighbour exchanges a job whose file leads outside its folder with a real job, in a
// loop, while takes run: take deletes the escaping one once it holds still, and never the real
// job that bore its name a moment after the look. Trial after trial, as the race is one of
// instants.
TEST_F(TakeTest, AnEscapingJobExchangedWithARealOneNeverCostsTheRealOne) {
    publishJob("probe");
    if (::renameat2(AT_FDCWD, jobDir("probe").c_str(), AT_FDCWD, jobDir("probe").c_str(),
                    RENAME_EXCHANGE) != 0) {
        GTEST_SKIP() << "no RENAME_EXCHANGE here";
    }
    fs::remove_all(jobDir("probe"));
    constexpr int trials = 50;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        publishJob("escaping", {"../outside"});
        publishJob("real");
        struct stat real;
        ASSERT_EQ(::stat(jobDir("real").c_str(), &real), 0);
        std::atomic<bool> stop{false};
        std::thread neighbour([&] {
            while (!stop) {
                ::renameat2(AT_FDCWD, jobDir("escaping").c_str(), AT_FDCWD, jobDir("real").c_str(),
                            RENAME_EXCHANGE);
            }
        });
        // Until the escaping job is gone; each take may also claim the real job, under either
        // name, which is no loss.
        std::vector<TakenJob> taken;
        const auto escapingLeft = [&] {
            for (const char* name : {"escaping", "real"}) {
                std::ifstream record(jobDir(name) / "job.json");
                const std::string text{std::istreambuf_iterator<char>(record), {}};
                if (text.find("outside") != std::string::npos) return true;
            }
            return false;
        };
        for (int round = 0; round < 2000 && escapingLeft(); ++round) {
            for (auto& job : store.takePending()) taken.push_back(std::move(job));
        }
        stop = true;
        neighbour.join();
        for (auto& job : store.takePending()) taken.push_back(std::move(job));

        EXPECT_FALSE(escapingLeft());
        // The real job is whole, under one of the two names.
        bool found = false;
        for (const char* name : {"escaping", "real"}) {
            struct stat st;
            if (::stat(jobDir(name).c_str(), &st) != 0 || st.st_ino != real.st_ino) continue;
            found = true;
            EXPECT_EQ(testing::readFile(jobDir(name) / "0" / "photo.jpg"), "jpeg");
            EXPECT_NE(testing::readFile(jobDir(name) / "job.json").find("\"real\""),
                      std::string::npos);
        }
        EXPECT_TRUE(found) << "the real job was deleted";
        ASSERT_EQ(taken.size(), 1u) << "the real job, handed out once";
        EXPECT_EQ(taken.front().job.id, "real");
        fs::remove_all(inbox);
    }
}

TEST_F(TakeTest, ALimitClaimsOnlyTheFirstJobsAndReleaseGivesAClaimBack) {
    for (const char* name : {"c", "a", "d", "b"}) publishJob(name);
    // Sorts before the other names and cannot be taken. The limit has to count claimed jobs and
    // not entries looked at, or a take of two would return only `a`.
    publish("0-unreadable", "{");
    EXPECT_TRUE(store.takePending(0).empty());
    EXPECT_EQ(idsOf(store.takePending(2)), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(marked("c"));

    EXPECT_EQ(store.release("a").status, EntryOutcome::Status::done);
    EXPECT_FALSE(marked("a"));
    // A released job goes back to its place in name order, ahead of `c`, and is not put behind the
    // jobs still waiting.
    EXPECT_EQ(idsOf(store.takePending(1)), std::vector<std::string>{"a"});
    EXPECT_EQ(idsOf(store.takePending()), (std::vector<std::string>{"c", "d"}));

    // Only a plain name names a job; nothing else is touched.
    writeFile(inbox / ".taken", "");
    writeFile(root / ".taken", "");
    // The last name is three bytes long with a NUL in the middle. Passed on as a C string it would
    // end after `b` and release a job that really is claimed.
    const std::string refused[] = {"", ".", "..", "a/..", "../inbox", std::string("b\0x", 3)};
    for (const auto& name : refused) {
        EXPECT_EQ(store.release(name).status, EntryOutcome::Status::absent);
    }
    EXPECT_TRUE(fs::exists(inbox / ".taken"));
    EXPECT_TRUE(fs::exists(root / ".taken"));
    EXPECT_TRUE(marked("a"));
    EXPECT_TRUE(marked("b"));
    // The result does not matter here; releasing a name that was never published must simply not
    // throw.
    store.release("no-such-job");
}

TEST_F(TakeTest, InspectSeesEachEntryAsTakePendingWouldAndChangesNothing) {
    using State = InboxEntry::State;
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    writeFile(outside / "job.json", jobRecord("link", {}));
    fs::create_directories(inbox);

    publishJob("a-pending");
    publishJob("b-staging.partial");
    publishJob("c-taken");
    writeFile(jobDir("c-taken") / ".taken", "");
    // Valid JSON, but an array and not an object, so the parser accepts it and decoding it as a
    // job fails.
    publish("d-undecodable", "[]");
    publishJob("e-escaping", {"0/photo.jpg", "../x"});
    fs::create_directory_symlink(outside, jobDir("f-link"));
    writeFile(jobDir("g-stray-file"), "x");
    publishJob("h-text", {});
    publish("i-escaping-by-link", jobRecord("i-escaping-by-link", {"0/secret"}));
    // `outside` holds no `secret`, so the file is missing as well. Leading outside weighs more:
    // the state is escaping, not unreadable.
    fs::create_directory_symlink(outside, jobDir("i-escaping-by-link") / "0");
    const std::pair<std::string, State> expected[] = {
        {"a-pending", State::pending},
        {"b-staging.partial", State::staging},
        {"c-taken", State::taken},
        {"d-undecodable", State::unreadable},
        {"e-escaping", State::escaping},
        {"f-link", State::unreadable},
        {"g-stray-file", State::unreadable},
        {"h-text", State::pending},
        {"i-escaping-by-link", State::escaping},
    };
    // Done after the last write into this folder, since a further one would move the time again.
    // The exact comparison below relies on it.
    zuvo::testing::setModified(jobDir("a-pending"), Timestamp(std::chrono::seconds(1'700'000'000)));

    const auto entries = store.inspect();
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(entries[i].state, expected[i].second);
        EXPECT_TRUE(entries[i].modified.has_value());
        // Goes by the letter in front of each name. The staging folder does contain a job.json
        // that would decode, yet no record is shown for it; the escaping jobs do show theirs,
        // although a take would delete them.
        const bool hasRecord =
            expected[i].first.starts_with("a-") || expected[i].first.starts_with("c-") ||
            expected[i].first.starts_with("e-") || expected[i].first.starts_with("h-") ||
            expected[i].first.starts_with("i-");
        // An ASSERT and not an EXPECT, because the next step dereferences the optional and a wrong
        // answer must end the test before that.
        ASSERT_EQ(entries[i].job.has_value(), hasRecord);
        if (hasRecord) {
            EXPECT_EQ(entries[i].job->id, expected[i].first);
        }
    }
    EXPECT_EQ(entries[0].modified, Timestamp(std::chrono::seconds(1'700'000'000)));
    EXPECT_EQ(entries[0].job->files, std::vector<std::string>{"0/photo.jpg"});
    EXPECT_FALSE(marked("a-pending"));
    EXPECT_TRUE(present("e-escaping")) << "inspecting deletes nothing";

    // takePending agrees: it returns the pending ones and deletes the escaping ones.
    EXPECT_EQ(idsOf(store.takePending()), (std::vector<std::string>{"a-pending", "h-text"}));
    for (const auto& [name, state] : expected) {
        EXPECT_EQ(present(name), state != State::escaping) << name;
    }
    // The same entry that was pending above is now claimed, and index 0 is still `a-pending`.
    EXPECT_TRUE(store.inspect().at(0).state == State::taken);
    EXPECT_TRUE(HandoffStore(tmp / "nowhere").inspect().empty());
}

// Writers, consumers that read every file and finish, and a purge that finds nothing old enough,
// all at once: each job is delivered exactly once and whole, and nothing is left over.
TEST_F(TakeTest, WritersConsumersAndFinishersRacingDeliverEachJobOnceAndWhole) {
    constexpr int writers = 4;
    constexpr int consumers = 4;
    constexpr int jobsPerWriter = 40;
    const fs::path source = tmp / "source";
    for (int i = 0; i < 3; ++i)
        writeFile(source / std::to_string(i), "content " + std::to_string(i));
    const std::vector<fs::path> files{source / "0", source / "1", source / "2"};

    std::mutex mutex;
    std::map<std::string, int> deliveries;
    std::vector<std::string> problems;
    std::atomic<int> delivered{0};
    std::atomic<int> writing{writers};
    // Has to equal the number of threads that wait on it: four writers, four consumers and the
    // purging one make nine. With a larger number they would all wait forever.
    std::latch start(writers + consumers + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            const HandoffStore own(root);
            start.arrive_and_wait();
            for (int j = 0; j < jobsPerWriter; ++j) own.submit(files, "device");
            // Comes after the writer's last submit has returned, so a consumer that reads 0 knows
            // that all 160 jobs have been published.
            --writing;
        });
    }
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&] {
            const HandoffStore own(root);
            start.arrive_and_wait();
            while (delivered < writers * jobsPerWriter) {
                const auto got = own.takePending(3);
                // Once the writers are done, nothing pending means nothing more to come.
                if (got.empty() && writing == 0) {
                    const auto left = own.inspect();
                    if (std::none_of(left.begin(), left.end(), [](const InboxEntry& e) {
                            return e.state == InboxEntry::State::pending;
                        })) {
                        break;
                    }
                }
                for (const auto& taken : got) {
                    for (std::size_t i = 0; i < taken.urls.size(); ++i) {
                        std::string content;
                        try {
                            content = testing::readFile(taken.urls[i]);
                        } catch (const std::exception& e) {
                            // A failed read becomes the content, which then cannot match and is
                            // recorded with its reason. An exception that left the thread function
                            // would end the whole process.
                            content = e.what();
                        }
                        // submit keeps the order of its arguments, so the file at index 1 must
                        // read `content 1`. This catches swapped and half-written files alike.
                        if (content != "content " + std::to_string(i)) {
                            const std::lock_guard lock(mutex);
                            problems.push_back(taken.job.id + ": " + content);
                        }
                    }
                    {
                        const std::lock_guard lock(mutex);
                        ++deliveries[taken.job.id];
                    }
                    own.finish(taken.job.id);
                    // Counted after finish, so the total reaches 160 only when the last job has
                    // been finished, and the other consumers leave their loops on it.
                    ++delivered;
                }
                std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        const HandoffStore own(root);
        start.arrive_and_wait();
        while (writing > 0) {
            // Nothing here is an hour old, so this purge should remove nothing. It is there to
            // walk the inbox and meet folders that are being filled, claimed or finished at that
            // moment.
            own.purge(3600, std::chrono::system_clock::now());
            std::this_thread::yield();
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(deliveries.size(), static_cast<std::size_t>(writers * jobsPerWriter));
    for (const auto& [id, count] : deliveries) EXPECT_EQ(count, 1) << id;
    // Nothing is left but, at most, a finished job whose removal met a racing consumer's marker
    // again and again: withdrawn, which consumers skip and purge clears.
    for (const auto& entry : fs::directory_iterator(inbox)) {
        const std::string name = entry.path().filename();
        const std::string id = name.substr(0, name.find('.'));
        // What is left must be named after a delivered id with some suffix. The bare id would be a
        // job that was never finished, and the id with `.partial` a staging folder that was never
        // published.
        EXPECT_TRUE(deliveries.count(id) && name != id && name != id + ".partial") << name;
    }
    // Age 0 seen from a day ahead makes each entry old enough, so the inbox must be empty
    // afterwards, whatever the race left behind.
    store.purge(0, std::chrono::system_clock::now() + std::chrono::hours(24));
    EXPECT_TRUE(fs::is_empty(inbox));
}

// Writers against a purge that removes everything it may, all at once: a writer's staging
// folder is left alone while it fills it, so every submission succeeds (or, should a purge take
// each of a writer's few fresh folders before it locks them, fails before anything is staged),
// and a job seen published is always whole.
TEST_F(TakeTest, APurgeRacingWritersNeverLeavesAnIncompleteJob) {
    constexpr int writers = 4;
    constexpr int jobsPerWriter = 30;
    const fs::path source = tmp / "source";
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(source / std::to_string(i));
        writeFile(files.back(), "content " + std::to_string(i));
    }
    std::mutex mutex;
    std::vector<HandoffJob> published;
    std::vector<std::string> problems;
    std::atomic<int> writing{writers};
    std::latch start(writers + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            const HandoffStore own(root);
            start.arrive_and_wait();
            for (int j = 0; j < jobsPerWriter; ++j) {
                try {
                    HandoffJob job = own.submit(files, "device");
                    // Taken only once submit has returned, so the writers do not wait for each
                    // other while they copy and publish.
                    const std::lock_guard lock(mutex);
                    published.push_back(std::move(job));
                } catch (const std::exception& e) {
                    // The one failure that is accepted, as it occurs before anything has been
                    // staged. Other errors are recorded as problems.
                    if (std::string(e.what()).find("vanished before the job was begun") ==
                        std::string::npos) {
                        const std::lock_guard lock(mutex);
                        problems.push_back(e.what());
                    }
                }
            }
            --writing;
        });
    }
    threads.emplace_back([&] {
        const HandoffStore own(root);
        start.arrive_and_wait();
        // A year ahead together with an age of 0 leaves no entry too young to remove, so what
        // protects a writer's folder cannot be its age.
        const Timestamp farAhead = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
        while (writing > 0) {
            // Whatever is published now is whole.
            for (const auto& entry : own.inspect()) {
                if (entry.state != InboxEntry::State::pending) continue;
                for (std::size_t i = 0; i < entry.job->files.size(); ++i) {
                    std::string content;
                    try {
                        content = testing::readFile(inbox / entry.name / entry.job->files[i]);
                    } catch (const std::exception&) {
                        // Purged since it was listed: gone as a whole, by one rename.
                        if (!fs::exists(inbox / entry.name)) continue;
                        content = "missing";
                    }
                    if (content != "content " + std::to_string(i)) {
                        const std::lock_guard lock(mutex);
                        problems.push_back(entry.name + ": " + content);
                    }
                }
            }
            own.purge(0, farAhead);
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_TRUE(problems.empty()) << problems.front();
    for (const auto& job : published) {
        // Most of the checking happens while the threads run. Here a job that was purged is passed
        // over, and one that survived must still have all its files.
        if (!fs::exists(inbox / job.id)) continue;
        for (const auto& file : job.files) EXPECT_TRUE(fs::exists(inbox / job.id / file)) << job.id;
    }
    store.purge(0, std::chrono::system_clock::now() + std::chrono::hours(24));
    EXPECT_TRUE(fs::is_empty(inbox)) << "nothing is left once no writer holds anything";
}

}  // namespace
}  // namespace zuvo
