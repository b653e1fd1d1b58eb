#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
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

std::string jobRecord(const std::string& id, const std::vector<std::string>& files,
                      const std::string& createdAt = "2024-05-01T12:00:00Z") {
    return nlohmann::json{
        {"id", id}, {"deviceId", "phone"}, {"createdAt", createdAt}, {"files", files}}
        .dump();
}

std::vector<std::string> idsOf(const std::vector<TakenJob>& taken) {
    std::vector<std::string> ids;
    for (const auto& t : taken) ids.push_back(t.job.id);
    return ids;
}

class TakeTest : public ::testing::Test {
  public:
    fs::path jobDir(const std::string& name) const { return inbox / name; }

    // A published job directory with `record` as its job.json.
    void publish(const std::string& name, const std::string& record) const {
        fs::create_directories(jobDir(name));
        writeFile(jobDir(name) / "job.json", record);
    }
    void publishJob(const std::string& name,
                    const std::vector<std::string>& files = {"0/photo.jpg"}) const {
        publish(name, jobRecord(name, files));
        for (const auto& file : files) {
            if (file == "0/photo.jpg") writeFile(jobDir(name) / "0" / "photo.jpg", "jpeg");
        }
    }
    bool marked(const std::string& name) const {
        return fs::exists(fs::symlink_status(jobDir(name) / ".taken"));
    }
    bool present(const std::string& name) const {
        return fs::exists(fs::symlink_status(jobDir(name)));
    }

    TempDir tmp;
    fs::path root = tmp / "store";
    fs::path inbox = root / "inbox";
    HandoffStore store{root};
};

TEST_F(TakeTest, NoInboxOrAnEmptyOneGivesNothingAndCreatesNothing) {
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
    publish(
        "job-2",
        R"({"text":"hi","files":[],"createdAt":"2024-05-01T12:00:07Z","deviceId":"tv","id":"job-2","extra":1})");

    const auto taken = store.takePending();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].job.deviceId, "phone");
    EXPECT_EQ(taken[0].job.files, (std::vector<std::string>{"0/photo.jpg", "1/notes.txt"}));
    EXPECT_EQ(taken[0].urls, (std::vector<fs::path>{jobDir("job-1") / "0" / "photo.jpg",
                                                    jobDir("job-1") / "1" / "notes.txt"}));
    EXPECT_EQ(taken[1].job.text, "hi");
    EXPECT_TRUE(taken[1].urls.empty());
    EXPECT_TRUE(marked("job-2"));
}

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
    struct Case {
        std::string file;
        std::string location;  // relative to the job directory; empty: the job is deleted
    };
    // Jobs are named job-00, job-01, ... in table order.
    const Case cases[] = {
        {"0/photo.jpg", "0/photo.jpg"},
        {"0/../1/photo.jpg", "1/photo.jpg"},
        {"/0/a.txt", "0/a.txt"},
        {"0//a.txt", "0/a.txt"},
        {"./0/./a.txt", "0/a.txt"},
        {"0/a.txt/", "0/a.txt"},
        {"../job-06/0/a.txt", "0/a.txt"},  // leaves and comes back
        {"0/...", "0/..."},
        {"../x", ""},
        {"0/../../x", ""},
        {".", ""},
        {"", ""},
        {"0/..", ""},
        {"/", ""},
        {"../job-14x/0/a.txt", ""},  // a sibling whose name begins with the job's
        {"../../devices.json", ""},
        {std::string("0/photo.jpg\0", 12), ""},
        {std::string("..\0/x", 5), ""},
    };
    const auto nameOf = [](std::size_t i) {
        return "job-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        publish(nameOf(i), jobRecord(nameOf(i), {cases[i].file}));
    fs::create_directories(jobDir("job-14x") / "0");

    const auto taken = store.takePending();
    std::size_t next = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name = nameOf(i);
        SCOPED_TRACE("files: [\"" + c.file + "\"]");
        if (c.location.empty()) {
            EXPECT_FALSE(present(name));
            continue;
        }
        EXPECT_TRUE(marked(name));
        ASSERT_LT(next, taken.size());
        EXPECT_EQ(taken[next].job.id, name);
        EXPECT_EQ(taken[next].urls,
                  std::vector<fs::path>{jobDir(name).native() + "/" + c.location});
        ++next;
    }
    EXPECT_EQ(next, taken.size());
    EXPECT_TRUE(fs::exists(jobDir("job-14x")));
}

TEST_F(TakeTest, AFilePathThroughALinkToOutsideEscapes) {
    const fs::path outside = tmp / "outside";
    writeFile(outside / "secret", "keep me");

    publish("a-dir-link", jobRecord("a-dir-link", {"0/secret"}));
    fs::create_directory_symlink(outside, jobDir("a-dir-link") / "0");
    publish("b-file-link", jobRecord("b-file-link", {"0/secret"}));
    fs::create_directories(jobDir("b-file-link") / "0");
    fs::create_symlink(outside / "secret", jobDir("b-file-link") / "0" / "secret");
    publish("c-relative-link", jobRecord("c-relative-link", {"0/outside/secret"}));
    fs::create_directory_symlink("../../..", jobDir("c-relative-link") / "0");
    // Links whose targets do not exist yet lead outside all the same.
    publish("d-dangling-file-link", jobRecord("d-dangling-file-link", {"0/secret"}));
    fs::create_directories(jobDir("d-dangling-file-link") / "0");
    fs::create_symlink(outside / "later", jobDir("d-dangling-file-link") / "0" / "secret");
    publish("e-dangling-dir-link", jobRecord("e-dangling-dir-link", {"0/x/secret"}));
    fs::create_directory_symlink(outside / "later-dir", jobDir("e-dangling-dir-link") / "0");
    // A link that stays inside the job is fine; the location keeps the path as recorded.
    publishJob("f-inner-link", {"1/photo.jpg"});
    writeFile(jobDir("f-inner-link") / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink("0", jobDir("f-inner-link") / "1");
    publish("g-dangling-inner-link", jobRecord("g-dangling-inner-link", {"1/photo.jpg"}));
    fs::create_directory_symlink("0", jobDir("g-dangling-inner-link") / "1");

    const auto taken = store.takePending();
    ASSERT_EQ(idsOf(taken), (std::vector<std::string>{"f-inner-link", "g-dangling-inner-link"}));
    EXPECT_EQ(taken[0].urls, std::vector<fs::path>{jobDir("f-inner-link") / "1" / "photo.jpg"});
    EXPECT_FALSE(present("a-dir-link"));
    EXPECT_FALSE(present("b-file-link"));
    EXPECT_FALSE(present("c-relative-link"));
    EXPECT_FALSE(present("d-dangling-file-link"));
    EXPECT_FALSE(present("e-dangling-dir-link"));
    EXPECT_EQ(testing::readFile(outside / "secret"), "keep me");
}

// Jobs whose files are reached through every kind of link, below `root`.
void publishLinkedJobs(const fs::path& root) {
    const fs::path inbox = root / "inbox";
    const auto job = [&](const std::string& name, const std::vector<std::string>& files) {
        fs::create_directories(inbox / name);
        writeFile(inbox / name / "job.json", jobRecord(name, files));
        return inbox / name;
    };
    writeFile(root / "outside" / "secret", "keep me");
    writeFile(job("a-plain", {"0/photo.jpg", "1/notes.txt"}) / "0" / "photo.jpg", "jpeg");
    writeFile(inbox / "a-plain" / "1" / "notes.txt", "notes");
    fs::create_directory_symlink("0", job("b-inner-link", {"1/photo.jpg"}) / "1");
    writeFile(inbox / "b-inner-link" / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink(inbox / "c-absolute-inner-link" / "0",
                                 job("c-absolute-inner-link", {"1/photo.jpg"}) / "1");
    writeFile(inbox / "c-absolute-inner-link" / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink("../../outside", job("d-link-out", {"0/secret"}) / "0");
    fs::create_directory_symlink(".", job("e-link-to-itself", {"0"}) / "0");
    job("f-missing-file", {"0/photo.jpg"});
    fs::create_directory_symlink("0", job("g-dangling-inner-link", {"1/photo.jpg"}) / "1");
    job("h-back-through-a-sibling-link", {"../i-link-to-h/0/photo.jpg"});
    writeFile(inbox / "h-back-through-a-sibling-link" / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink("h-back-through-a-sibling-link", inbox / "i-link-to-h");
    fs::create_directories(job("j-up-and-back", {"0/../0/photo.jpg"}) / "0");
    writeFile(inbox / "j-up-and-back" / "0" / "photo.jpg", "jpeg");
    fs::create_directory_symlink("..",
                                 job("k-link-to-the-inbox", {"0/k-link-to-the-inbox/x"}) / "0");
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
            outcome.locations.back().push_back(url.lexically_relative(root).native());
        }
    }
    for (const auto& entry : fs::directory_iterator(root / "inbox")) {
        outcome.left.push_back(entry.path().filename().native() +
                               (fs::exists(entry.path() / ".taken") ? " taken" : ""));
    }
    std::sort(outcome.left.begin(), outcome.left.end());
    return outcome;
}

TEST_F(TakeTest, TheKernelCheckAndTheResolutionAgree) {
    // The same jobs twice: once with the kernel's check, once with it failing, which leaves
    // every decision to the resolution of links.
    const fs::path roots[] = {tmp / "kernel", tmp / "resolution"};
    auto withoutKernelCheck = std::make_shared<FaultyFileSystem>(
        [](auto op, auto&) { return op == FaultyFileSystem::Op::leadsBelow ? ENOSYS : 0; });
    Outcome outcomes[2];
    for (int i = 0; i < 2; ++i) {
        publishLinkedJobs(roots[i]);
        const auto taken =
            (i == 0 ? HandoffStore(roots[i]) : HandoffStore(roots[i], withoutKernelCheck))
                .takePending();
        outcomes[i] = outcomeOf(roots[i], taken);
    }
    EXPECT_EQ(outcomes[0].ids, outcomes[1].ids);
    EXPECT_EQ(outcomes[0].locations, outcomes[1].locations);
    EXPECT_EQ(outcomes[0].left, outcomes[1].left);
    EXPECT_EQ(outcomes[0].ids,
              (std::vector<std::string>{"a-plain", "b-inner-link", "c-absolute-inner-link",
                                        "f-missing-file", "g-dangling-inner-link",
                                        "h-back-through-a-sibling-link", "j-up-and-back",
                                        "k-link-to-the-inbox"}));
    EXPECT_EQ(testing::readFile(roots[0] / "outside" / "secret"), "keep me");
}

TEST_F(TakeTest, ALargeInboxTakenFromSeveralThreadsGivesWhatOneThreadGives) {
    // Large enough to be taken from several threads; with a limit, one thread takes it.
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
        const auto taken = i == 0 ? store.takePending()
                                  : store.takePending(std::numeric_limits<std::size_t>::max() - 1);
        outcomes[i] = outcomeOf(roots[i], taken);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    EXPECT_EQ(outcomes[0].ids.size(), 8u + 120u - 36u);
    EXPECT_TRUE(std::is_sorted(outcomes[0].ids.begin(), outcomes[0].ids.end()));
    EXPECT_TRUE(HandoffStore(roots[0]).takePending().empty());
}

TEST_F(TakeTest, LinksAreResolvedOnlyWhereTheKernelCannotDecide) {
    for (int i = 0; i < 20; ++i) publishJob("job-" + std::to_string(i + 10));
    publishJob("job-99", {"0/missing.jpg"});
    std::vector<fs::path> resolved;
    int kernelChecks = 0;
    auto counting = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::resolve) resolved.push_back(p);
        if (op == FaultyFileSystem::Op::leadsBelow) ++kernelChecks;
        return 0;
    });
    EXPECT_EQ(HandoffStore(root, counting).takePending().size(), 21u);
    EXPECT_EQ(kernelChecks, 21);
    // The missing file alone is resolved, and the inbox once for the call.
    EXPECT_EQ(resolved, (std::vector<fs::path>{inbox, jobDir("job-99") / "0" / "missing.jpg"}));

    // Without the kernel's check, the inbox is still resolved once, whatever the number of jobs.
    for (const auto& entry : fs::directory_iterator(inbox)) fs::remove(entry.path() / ".taken");
    resolved.clear();
    counting->setFault([&](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::resolve) resolved.push_back(p);
        return op == FaultyFileSystem::Op::leadsBelow ? ENOSYS : 0;
    });
    EXPECT_EQ(HandoffStore(root, counting).takePending().size(), 21u);
    EXPECT_EQ(std::count(resolved.begin(), resolved.end(), inbox), 1);
    EXPECT_EQ(resolved.size(), 22u);
}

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
    fs::current_path(before);

    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].urls, std::vector<fs::path>{jobDir("job") / "0" / "photo.jpg"});
}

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
    fs::resize_file(jobDir("a-huge") / "job.json", std::uintmax_t(400) << 20);
    publish("b-just-too-large",
            jobRecord("b-just-too-large", {}) + std::string(HandoffStore::maxRecordBytes, ' '));
    publishJob("c-fine");
    EXPECT_EQ(idsOf(store.takePending()), std::vector<std::string>{"c-fine"});
    EXPECT_FALSE(marked("a-huge"));
    EXPECT_FALSE(marked("b-just-too-large"));
    EXPECT_EQ(fs::file_size(jobDir("a-huge") / "job.json"), std::uintmax_t(400) << 20);
    EXPECT_EQ(store.inspect().at(0).state, InboxEntry::State::unreadable);
}

// An entry that is a link leads to another directory: release leaves that one's marker alone.
TEST_F(TakeTest, ReleaseOfALinkEntryLeavesTheMarkerItLeadsTo) {
    const fs::path elsewhere = tmp / "elsewhere";
    writeFile(elsewhere / ".taken", "");
    fs::create_directories(inbox);
    fs::create_directory_symlink(elsewhere, jobDir("x"));
    store.release("x");
    EXPECT_TRUE(fs::exists(elsewhere / ".taken"));
    EXPECT_TRUE(fs::is_symlink(jobDir("x")));

    // Nor when the entry becomes a link after the test: the marker is removed through the
    // entry itself, never followed.
    auto swapped = std::make_shared<FaultyFileSystem>([&](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::status && p == jobDir("y") && !fs::is_symlink(p)) {
            fs::remove_all(p);
            fs::create_directory_symlink(elsewhere, p);
            return EIO;  // so that this test sees no link
        }
        return 0;
    });
    publishJob("y");
    writeFile(jobDir("y") / ".taken", "");
    HandoffStore(root, swapped).release("y");
    EXPECT_TRUE(fs::exists(elsewhere / ".taken"));
}

TEST_F(TakeTest, ATakenJobComesBackOnlyWhenItsMarkerIsDeleted) {
    publishJob("job");
    EXPECT_EQ(store.takePending().size(), 1u);
    EXPECT_TRUE(store.takePending().empty());
    fs::remove(jobDir("job") / ".taken");
    EXPECT_EQ(idsOf(store.takePending()), std::vector<std::string>{"job"});
}

TEST_F(TakeTest, AFailedMarkerStillReturnsTheJobAndAgainNextTime) {
    publishJob("job");
    auto faulty = std::make_shared<FaultyFileSystem>(
        [](auto op, auto&) { return op == FaultyFileSystem::Op::createEmptyFile ? EIO : 0; });
    const HandoffStore faultyStore(root, faulty);

    EXPECT_EQ(idsOf(faultyStore.takePending()), std::vector<std::string>{"job"});
    EXPECT_EQ(idsOf(faultyStore.takePending()), std::vector<std::string>{"job"});
    EXPECT_FALSE(marked("job"));

    faulty->setFault({});
    EXPECT_EQ(idsOf(faultyStore.takePending()), std::vector<std::string>{"job"});
    EXPECT_TRUE(faultyStore.takePending().empty());
}

TEST_F(TakeTest, AMarkerThatAppearedMeanwhileMeansAnotherConsumerWon) {
    publishJob("a");
    publishJob("b");
    auto faulty = std::make_shared<FaultyFileSystem>([this](auto op, const fs::path& p) {
        return op == FaultyFileSystem::Op::createEmptyFile && p == jobDir("a") / ".taken" ? EEXIST
                                                                                          : 0;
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
    EXPECT_TRUE(present("c")) << "removal failed; tried again next time";

    faulty->setFault({});
    EXPECT_EQ(idsOf(faultyStore.takePending()), std::vector<std::string>{"a"});
    EXPECT_FALSE(present("c"));
}

TEST_F(TakeTest, TwoConsumersRacingNeverTakeTheSameJob) {
    constexpr int rounds = 100;
    constexpr int jobsPerRound = 16;
    for (int round = 0; round < rounds; ++round) {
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
                start.arrive_and_wait();
                takenBy[c] = own.takePending();
            });
        }
        for (auto& t : consumers) t.join();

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
    EXPECT_EQ(taken[0].job.createdAt,
              std::chrono::floor<std::chrono::seconds>(submitted.createdAt));
    ASSERT_EQ(taken[0].urls.size(), 1u);
    EXPECT_EQ(taken[0].urls[0], inbox / submitted.id / "0" / "photo.jpg");
    EXPECT_EQ(testing::readFile(taken[0].urls[0]), "jpeg bytes");
}

TEST_F(TakeTest, AJobFinishedWhileBeingTakenIsNotReturned) {
    publishJob("a");
    publishJob("b");
    // Another consumer finishes "a" between this one's checks and its marker.
    auto faulty = std::make_shared<FaultyFileSystem>([this](auto op, const fs::path& p) {
        if (op == FaultyFileSystem::Op::createEmptyFile && p == jobDir("a") / ".taken") {
            store.finish("a");
        }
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
        void syncEach(const std::vector<fs::path>& ps) override {
            batches.push_back(ps);
            FaultyFileSystem::syncEach(ps);
        }
    };
    std::vector<FaultyFileSystem::Op> ops;
    auto recorder = std::make_shared<Recorder>([&](auto op, const fs::path&) {
        ops.push_back(op);
        return 0;
    });
    EXPECT_EQ(idsOf(HandoffStore(root, recorder).takePending()),
              (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(recorder->batches.size(), 1u);
    EXPECT_EQ(recorder->batches[0], (std::vector<fs::path>{jobDir("a"), jobDir("b")}));
    EXPECT_EQ(std::find(ops.begin(), ops.end(), FaultyFileSystem::Op::syncEach) + 2, ops.end())
        << "the batch is the last step (asked once per path)";

    // A failed flush takes nothing back.
    fs::remove(jobDir("a") / ".taken");
    auto faulty = std::make_shared<FaultyFileSystem>(
        [](auto op, auto&) { return op == FaultyFileSystem::Op::syncEach ? EIO : 0; });
    EXPECT_EQ(idsOf(HandoffStore(root, faulty).takePending()), std::vector<std::string>{"a"});
    EXPECT_TRUE(marked("a"));
}

TEST_F(TakeTest, ALimitClaimsOnlyTheFirstJobsAndReleaseGivesAClaimBack) {
    for (const char* name : {"c", "a", "d", "b"}) publishJob(name);
    publish("0-unreadable", "{");
    EXPECT_TRUE(store.takePending(0).empty());
    EXPECT_EQ(idsOf(store.takePending(2)), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(marked("c"));

    store.release("a");
    EXPECT_FALSE(marked("a"));
    EXPECT_EQ(idsOf(store.takePending(1)), std::vector<std::string>{"a"});
    EXPECT_EQ(idsOf(store.takePending()), (std::vector<std::string>{"c", "d"}));

    // Only a plain name names a job; nothing else is touched.
    writeFile(inbox / ".taken", "");
    writeFile(root / ".taken", "");
    const std::string refused[] = {"", ".", "..", "a/..", "../inbox", std::string("b\0x", 3)};
    for (const auto& name : refused) store.release(name);
    EXPECT_TRUE(fs::exists(inbox / ".taken"));
    EXPECT_TRUE(fs::exists(root / ".taken"));
    EXPECT_TRUE(marked("a"));
    EXPECT_TRUE(marked("b"));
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
    publish("d-undecodable", "[]");
    publishJob("e-escaping", {"0/photo.jpg", "../x"});
    fs::create_directory_symlink(outside, jobDir("f-link"));
    writeFile(jobDir("g-stray-file"), "x");
    publishJob("h-text", {});
    publish("i-escaping-by-link", jobRecord("i-escaping-by-link", {"0/secret"}));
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
    zuvo::testing::setModified(jobDir("a-pending"), Timestamp(std::chrono::seconds(1'700'000'000)));

    const auto entries = store.inspect();
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(entries[i].state, expected[i].second);
        EXPECT_TRUE(entries[i].modified.has_value());
        const bool hasRecord =
            expected[i].first.starts_with("a-") || expected[i].first.starts_with("c-") ||
            expected[i].first.starts_with("e-") || expected[i].first.starts_with("h-") ||
            expected[i].first.starts_with("i-");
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
    std::latch start(writers + consumers + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            const HandoffStore own(root);
            start.arrive_and_wait();
            for (int j = 0; j < jobsPerWriter; ++j) own.submit(files, "device");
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
                            content = e.what();
                        }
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
        EXPECT_TRUE(deliveries.count(id) && name != id && name != id + ".partial") << name;
    }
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
                    const std::lock_guard lock(mutex);
                    published.push_back(std::move(job));
                } catch (const std::exception& e) {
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
        if (!fs::exists(inbox / job.id)) continue;
        for (const auto& file : job.files) EXPECT_TRUE(fs::exists(inbox / job.id / file)) << job.id;
    }
    store.purge(0, std::chrono::system_clock::now() + std::chrono::hours(24));
    EXPECT_TRUE(fs::is_empty(inbox)) << "nothing is left once no writer holds anything";
}

}  // namespace
}  // namespace zuvo
