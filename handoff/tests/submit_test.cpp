/*
 * Checks what submitting files or a text to a HandoffStore leaves on disk and which error it
 * reports. A submission is staged in a ".partial" folder of the inbox and then renamed to the
 * job's id, so the tests look at the inbox from outside: one whole job after a success, nothing
 * after a failure. FaultyFileSystem calls a hook before each operation; the hook records the call,
 * fails it with an errno value, or changes the disk at that moment. The Submit tests mostly work
 * on single situations, while SubmitFaults records the calls of a good run and then replays the
 * run with one call failing at a time, which relies on every run making the same calls in the same
 * order.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "job_id.hpp"
#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::DescriptorLimit;
using testing::entries;
using testing::FaultyFileSystem;
using testing::TempDir;
using Op = FaultyFileSystem::Op;

// Hands the caught error back by value, so a test can compare it with a factory such as noFiles()
// or look at its kind alone. Any other exception passes through and fails the test by itself. When
// nothing is thrown, the failure is recorded before the return, so the noFiles() given back merely
// fills the return type and cannot turn a missing error into a pass.
HandoffError handoffErrorFrom(const std::function<void()>& submit) {
    try {
        submit();
    } catch (const HandoffError& e) {
        return e;
    }
    ADD_FAILURE() << "no HandoffError";
    return HandoffError::noFiles();
}

// 8-4-4-4-12 lowercase hexadecimal digits, version 4, variant 10xx.
bool isJobId(const std::string& id) {
    // The length comes first because it keeps the indexes 14 and 19 in range. 36 is 32 digits and
    // 4 hyphens; index 14 opens the third group and index 19 the fourth, where the variant bits
    // 10xx allow just 8, 9, a and b.
    if (id.size() != 36 || id[14] != '4' ||
        std::string_view("89ab").find(id[19]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Each hyphen follows the groups before it: 8, then 8+1+4 = 13, then 18 and 23. Uppercase
        // digits fail, as neither range covers them.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
        if (hyphen ? id[i] != '-' : !hex) return false;
    }
    return true;
}

// Each test gets a fresh fixture, and so its own directory, sources and store. Building the store
// creates nothing on disk; some tests rely on this when they expect "root" not to exist after a
// refused submission.
class Submit : public ::testing::Test {
  protected:
    // Name and content both carry the index, so files(2) gives f0.txt with "content 0" and f1.txt
    // with "content 1". A copy that ends up under the wrong number therefore shows in its content.
    std::vector<fs::path> files(int count, const std::string& prefix = "f") {
        std::vector<fs::path> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(source / (prefix + std::to_string(i) + ".txt"));
            testing::writeFile(paths.back(), "content " + std::to_string(i));
        }
        return paths;
    }
    fs::path inbox() const { return dir / "root" / "inbox"; }

    // Must stay ahead of source and store: members are initialised in the order of declaration,
    // and both of those are built from dir.
    TempDir dir;
    fs::path source = dir / "source";
    HandoffStore store{dir / "root"};
};

// Both refusals have to come before any folder is made, hence the check on the root itself and not
// just on the inbox. 101 is one more than the hundred files that the next test publishes. The
// empty vector's type is spelled out because submit also takes a text.
TEST_F(Submit, EmptyAndOverlongListsFailAndCreateNothing) {
    EXPECT_EQ(handoffErrorFrom([&] { store.submit(std::vector<fs::path>{}, "d"); }),
              HandoffError::noFiles());
    EXPECT_EQ(handoffErrorFrom([&] { store.submit(files(101), "d"); }),
              HandoffError::tooManyFiles());
    EXPECT_FALSE(fs::exists(dir / "root"));
}

TEST_F(Submit, PublishesAHundredFilesAsOneJobWithItsRecord) {
    const auto paths = files(100);
    const auto before = std::chrono::system_clock::now();
    const HandoffJob job = store.submit(paths, "phone-1");
    const auto after = std::chrono::system_clock::now();

    EXPECT_TRUE(isJobId(job.id)) << job.id;
    EXPECT_EQ(job.deviceId, "phone-1");
    EXPECT_FALSE(job.text);
    // The creation time has to fall within the call, so it is bracketed by two readings of the
    // same clock instead of being compared with a fixed value.
    EXPECT_GE(job.createdAt, before);
    EXPECT_LE(job.createdAt, after);
    ASSERT_EQ(job.files.size(), 100u);
    EXPECT_EQ(entries(inbox()), std::set<std::string>{job.id}) << "no staging directory remains";

    const fs::path jobDir = inbox() / job.id;
    std::set<std::string> expected{"job.json"};
    for (int i = 0; i < 100; ++i) {
        const std::string index = std::to_string(i);
        // Each copy sits alone in a folder named after its position in the list, and the job holds
        // the path relative to its own folder: the eighth file is "7/f7.txt".
        EXPECT_EQ(job.files[i], index + "/f" + index + ".txt");
        expected.insert(index);
        EXPECT_EQ(entries(jobDir / index), std::set<std::string>{"f" + index + ".txt"});
        EXPECT_EQ(testing::readFile(jobDir / job.files[i]), "content " + index);
    }
    EXPECT_EQ(entries(jobDir), expected);

    const std::string record = testing::readFile(jobDir / "job.json");
    // A file job's record leaves the "text" key out altogether; a null value would still count as
    // 1 here.
    EXPECT_EQ(nlohmann::json::parse(record).count("text"), 0u);
    HandoffJob recorded = decodeJob(record);
    // The record keeps whole seconds while the returned job keeps the clock's full precision: a
    // job created at 5.7 s is recorded at 5 s. The rounding is checked alone, then the time is
    // overwritten so that the comparison of whole jobs covers all the other fields.
    EXPECT_EQ(recorded.createdAt, std::chrono::floor<std::chrono::seconds>(job.createdAt));
    recorded.createdAt = job.createdAt;
    EXPECT_EQ(recorded, job);
    EXPECT_EQ(testing::readFile(paths[0]), "content 0") << "the source is untouched";
}

// The numbered folders keep equal names apart without renaming anything. A location given twice is
// not merged with its first mention, so job.files matches the submitted list one to one, in its
// order.
TEST_F(Submit, NumbersFilesOfTheSameNameAndCopiesARepeatedLocationTwice) {
    testing::writeFile(source / "a/report.pdf", "first");
    testing::writeFile(source / "b/report.pdf", "second");
    const HandoffJob job = store.submit(
        {source / "a/report.pdf", source / "b/report.pdf", source / "a/report.pdf"}, "d");
    EXPECT_EQ(job.files,
              (std::vector<std::string>{"0/report.pdf", "1/report.pdf", "2/report.pdf"}));
    const fs::path jobDir = inbox() / job.id;
    EXPECT_EQ(testing::readFile(jobDir / "0/report.pdf"), "first");
    EXPECT_EQ(testing::readFile(jobDir / "1/report.pdf"), "second");
    EXPECT_EQ(testing::readFile(jobDir / "2/report.pdf"), "first");
}

TEST_F(Submit, ALocationThatIsNoFileFailsWithItsNameAndLeavesNoJob) {
    const auto paths = files(1);
    fs::create_directories(source / "Photos");
    fs::create_symlink(source / "gone.txt", source / "dangling.txt");
    fs::create_directory_symlink(source / "Photos", source / "album");
    // Opening a pipe for reading normally blocks until a writer appears, so a submission that
    // opened its sources without looking at their type first could hang here instead of failing.
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
    // The expected name is the last part of the location that is not empty. For "Photos/" and
    // "f0.txt/" std::filesystem gives an empty filename(), so the part before the slash has to be
    // used, and "/" has no other name than itself. Links are judged by what they lead to: one to
    // nothing and one to a folder are both refused.
    const struct {
        fs::path location;
        const char* name;
    } cases[] = {
        {source / "missing.txt", "missing.txt"},
        {source / "Photos", "Photos"},
        {source / "Photos/", "Photos"},
        {source / "dangling.txt", "dangling.txt"},
        {source / "album", "album"},
        {source / "pipe", "pipe"},
        {source / "f0.txt/", "f0.txt"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handoffErrorFrom([&] {
                      // The good file goes first, so a job made of just the part of the list that
                      // could be copied would show up in the inbox.
                      store.submit({paths[0], c.location}, "d");
                  }),
                  HandoffError::notAFile(c.name))
            << c.location;
        EXPECT_TRUE(fs::is_directory(inbox())) << "the inbox stays";
        EXPECT_TRUE(entries(inbox()).empty()) << c.location;
    }
}

// Only what is not a regular file is "not a file"; a location that cannot be looked at fails
// with the system's reason, as a copy that cannot read its file does.
TEST_F(Submit, ALocationThatCannotBeLookedAtFailsWithTheSystemsReason) {
    const auto paths = files(1);
    // Grown past PATH_MAX by parts of 200 bytes, each within the limit for a single name, so that
    // the length of the whole path is what the system objects to. None of these folders is
    // created.
    std::string deep = source.native();
    while (deep.size() <= PATH_MAX) deep += "/" + std::string(200, 'd');
    // The target is relative to the link's own folder, so the link leads to itself and can never
    // be resolved.
    fs::create_symlink("loop", source / "loop");
    // The second name breaks the limit for one name, 300 + 4 = 304 bytes against 255. The message
    // shows it shortened in the same way as a recorded name, with the extension kept: 251 + 4 =
    // 255.
    const struct {
        fs::path location;
        std::errc code;
        std::string name;
    } cases[] = {
        {deep + "/file.txt", std::errc::filename_too_long, "file.txt"},
        {source / (std::string(300, 'n') + ".txt"), std::errc::filename_too_long,
         std::string(251, 'n') + ".txt"},
        {source / "loop", std::errc::too_many_symbolic_link_levels, "loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            store.submit({paths[0], c.location}, "d");
            ADD_FAILURE() << "the submission succeeded";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), c.code);
            // The whole sentence is compared, so the message carries the short name and the
            // system's reason and nothing else, such as the long path.
            EXPECT_EQ(e.what(), "Couldn't copy \u201c" + c.name + "\u201d: " + e.code().message());
        }
        EXPECT_TRUE(entries(inbox()).empty());
    }
}

TEST_F(Submit, ALinkToAFileIsCopiedAsTheFilesContent) {
    testing::writeFile(source / "real.txt", "real content");
    // The job takes the link's name and the target's content. The copy must be a regular file,
    // since a copied relative link would point to a "real.txt" that the job's folder does not
    // hold.
    fs::create_symlink("real.txt", source / "link.txt");
    const HandoffJob job = store.submit(std::vector<fs::path>{source / "link.txt"}, "d");
    const fs::path copy = inbox() / job.id / "0/link.txt";
    EXPECT_EQ(job.files, std::vector<std::string>{"0/link.txt"});
    EXPECT_FALSE(fs::is_symlink(copy));
    EXPECT_EQ(testing::readFile(copy), "real content");
}

// A lone 0xE9 byte is not valid UTF-8, and the JSON record has to be. The replacement is applied
// to the copy's name on disk as well as to the record, so a consumer can open the file by the name
// it reads there.
TEST_F(Submit, ANameThatIsNotUtf8IsRecordedWithReplacementCharacters) {
    testing::writeFile(source / "caf\xE9.txt", "bytes");
    const HandoffJob job = store.submit(std::vector<fs::path>{source / "caf\xE9.txt"}, "d");
    EXPECT_EQ(job.files, std::vector<std::string>{"0/caf\uFFFD.txt"});
    EXPECT_EQ(testing::readFile(inbox() / job.id / "0/caf\uFFFD.txt"), "bytes");
    EXPECT_EQ(decodeJob(testing::readFile(inbox() / job.id / "job.json")).files, job.files);
}

TEST_F(Submit, ANameThatOutgrowsTheLimitOnceReplacedIsShortenedAtACharacterKeepingItsExtension) {
    const std::string replacement = "\uFFFD";
    // U+FFFD takes 3 bytes in place of 1. Without an extension, 150 + 35 * 3 = 255 fits exactly.
    // With ".txt", 251 bytes are left for the stem: 33 replacements give 150 + 99 + 4 = 253, and a
    // 34th would make 256, so two bytes stay unused instead of a character being split. A name of
    // exactly 255 bytes is not touched.
    const struct {
        std::string name;
        std::string recorded;
    } cases[] = {
        // 210 bytes, 330 once each \xE9 becomes U+FFFD: cut to 255, a whole character.
        {std::string(150, 'a') + std::string(60, '\xE9'), std::string(150, 'a') +
                                                              [&] {
                                                                  std::string r;
                                                                  for (int i = 0; i < 35; ++i)
                                                                      r += replacement;
                                                                  return r;
                                                              }()},
        {std::string(150, 'a') + std::string(60, '\xE9') + ".txt", std::string(150, 'a') +
                                                                       [&] {
                                                                           std::string r;
                                                                           for (int i = 0; i < 33;
                                                                                ++i)
                                                                               r += replacement;
                                                                           return r;
                                                                       }() +
                                                                       ".txt"},
        {std::string(255, 'b'), std::string(255, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        testing::writeFile(source / c.name, "bytes");
        const HandoffJob job = store.submit(std::vector<fs::path>{source / c.name}, "d");
        EXPECT_LE(c.recorded.size(), 255u);
        EXPECT_EQ(job.files, std::vector<std::string>{"0/" + c.recorded});
        EXPECT_EQ(entries(inbox() / job.id / "0"), std::set<std::string>{c.recorded});
        EXPECT_EQ(decodeJob(testing::readFile(inbox() / job.id / "job.json")).files, job.files);
        fs::remove(source / c.name);
    }
}

TEST_F(Submit, ALocationHoldingANulByteIsRefused) {
    const auto paths = files(1);
    // The kernel would see only "f0.txt", which exists.
    const fs::path withNul = paths[0].native() + std::string("\0.secret", 8);
    EXPECT_EQ(handoffErrorFrom([&] { store.submit({withNul}, "d"); }).kind(),
              HandoffError::Case::notAFile);
    EXPECT_TRUE(entries(inbox()).empty());
}

TEST_F(Submit, AStagingFolderThatVanishesFailsTheSubmissionAndIsNeverMadeAgain) {
    const auto paths = files(3);
    // The four moments are in the middle of the copies, at the making of a folder, at the record
    // and at publishing.
    for (const Op vanishAt : {Op::copyFile, Op::createDirectory, Op::createFile, Op::rename}) {
        SCOPED_TRACE(static_cast<int>(vanishAt));
        int copies = 0;
        auto faulty = std::make_shared<FaultyFileSystem>();
        faulty->setFault([&](Op op, const fs::path& p) {
            // Removed behind the writer's back, as by a purge that knows nothing of its lock.
            const bool second = op == Op::copyFile ? ++copies == 2 : true;
            if (op == vanishAt && second && p.native().find(".partial") != std::string::npos) {
                for (const auto& name : entries(inbox())) fs::remove_all(inbox() / name);
            }
            // No error is injected: the call goes ahead and runs into the missing folder, so the
            // failure comes from the real file system.
            return 0;
        });
        try {
            HandoffStore(dir / "root", faulty).submit(paths, "d");
            ADD_FAILURE() << "the submission succeeded";
        } catch (const std::system_error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("A new job's folder in Zuvo's inbox \u201c" +
                                                       inbox().native() + "\u201d vanished"))
                << e.what();
            // The message speaks of the inbox, which the user knows, and not of the staging
            // folder's internal name.
            EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr(".partial"))) << e.what();
        }
        EXPECT_TRUE(entries(inbox()).empty());
    }
}

// A purge that runs between the creation of a staging folder and its lock takes it for a crashed
// writer's: it removes it, or holds its lock while removing it. Nothing is staged yet, so the
// writer starts again in a new folder; only a purge that takes every folder fails the send.
TEST_F(Submit, AStagingFolderTakenByAPurgeBeforeItsLockIsReplacedByAnother) {
    const auto paths = files(2);
    // A clock a day ahead makes a folder created this moment old enough to purge, so age alone
    // does not protect it.
    const Timestamp later = std::chrono::system_clock::now() + std::chrono::hours(24);
    // Lives outside the hook so that a lock taken there is still held while the writer goes on to
    // its next folder. Clearing it lets the locks go, and the purge that follows can then remove
    // the folders.
    std::vector<std::unique_ptr<FileSystem::Lock>> purgeLocks;
    struct Case {
        const char* name;
        int times;       // how many staging folders the purge takes
        bool holdsLock;  // the purge holds the folder's lock instead of having removed it
        bool text;
    };
    const Case cases[] = {
        {"removed once", 1, false, false},          {"held once", 1, true, false},
        {"removed once, text", 1, false, true},     {"removed four times", 4, false, false},
        {"removed every time", 1000, false, false}, {"held every time", 1000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int taken = 0;
        auto faulty = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path& p) {
            // Acting at the lock call hits the gap between a folder's creation and its lock, as
            // the hook runs before the lock is taken.
            const bool staging = p.filename().native().ends_with(".partial");
            if ((op == Op::lockDirectory || op == Op::tryLockDirectory) && staging &&
                taken < c.times) {
                ++taken;
                if (c.holdsLock) {
                    // Goes through the system's file system and not through the faulty one, so the
                    // hook is not entered again; the purge below uses the fixture's plain store
                    // for the same reason.
                    purgeLocks.push_back(systemFileSystem()->lockDirectory(p));
                } else {
                    store.purge(0, later);
                }
            }
            return 0;
        });
        const HandoffStore writer(dir / "root", faulty);
        // The writer tries five folders. With four taken the fifth is kept and the job succeeds;
        // 1000 stands for a purge that never stops, and there taken ends at 5.
        const bool succeeds = c.times < 5;
        try {
            const HandoffJob job =
                c.text ? writer.submit(std::string("hi"), "d") : writer.submit(paths, "d");
            EXPECT_TRUE(succeeds) << "the submission succeeded";
            for (std::size_t i = 0; i < job.files.size(); ++i) {
                EXPECT_EQ(testing::readFile(inbox() / job.id / job.files[i]),
                          testing::readFile(paths[i]));
            }
            // Besides the job, only the folders whose purge holds them, which it removes.
            std::set<std::string> others = entries(inbox());
            // The job must be there, and what is left once it is set aside is counted: one folder
            // for "held once", none where the purge removed its folders.
            EXPECT_EQ(others.erase(job.id), 1u);
            EXPECT_EQ(others.size(), c.holdsLock ? purgeLocks.size() : 0u);
            purgeLocks.clear();
        } catch (const std::system_error& e) {
            EXPECT_FALSE(succeeds) << e.what();
            EXPECT_THAT(e.what(), ::testing::HasSubstr("vanished before the job was begun"));
            EXPECT_EQ(taken, 5) << "a few folders are tried";
            purgeLocks.clear();
            store.purge(0, later);
            EXPECT_TRUE(entries(inbox()).empty());
        }
        // Each case counts every entry of the inbox, so it has to start without the previous
        // case's job.
        fs::remove_all(inbox());
    }
}

TEST_F(Submit, PurgeLeavesALiveWritersStagingFolderAlone) {
    const auto paths = files(3);
    int copies = 0;
    const Timestamp later = std::chrono::system_clock::now() + std::chrono::hours(24);
    auto faulty = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path&) {
        // Runs when the first copy is already staged. The purge's clock would let it take the
        // folder by age, so only the writer's lock keeps it, and the checks below would find
        // copies missing if it did not.
        if (op == Op::copyFile && ++copies == 2) store.purge(0, later);
        return 0;
    });
    const HandoffJob job = HandoffStore(dir / "root", faulty).submit(paths, "d");
    EXPECT_EQ(entries(inbox()), std::set<std::string>{job.id});
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(testing::readFile(inbox() / job.id / job.files[i]), testing::readFile(paths[i]));
    }

    // A crashed writer's staging folder holds no lock: purged by age.
    fs::create_directories(inbox() / "crashed.partial" / "0");
    // Takes the published job as well as the crashed folder, as both are old by this clock; that
    // is why the inbox ends up empty.
    store.purge(0, later);
    EXPECT_TRUE(entries(inbox()).empty());
}

TEST_F(Submit, NothingStagedIsLeftWhenDescriptorsRunOut) {
    // Made beforehand, so that even with no descriptor left the failing step is opening the inbox
    // and not creating it.
    fs::create_directories(inbox());
    const auto paths = files(2);
    // With none, the inbox cannot be opened; with one, the staging folder is made but cannot be
    // held; with two, it cannot be locked; with three, its first folder or the record cannot be
    // held; with four, the copy cannot open its source.
    struct Case {
        int available;
        bool text;
        Op failing;
    };
    const Case cases[] = {{0, false, Op::openDirectory},    {0, true, Op::openDirectory},
                          {1, false, Op::createDirectory},  {1, true, Op::createDirectory},
                          {2, false, Op::tryLockDirectory}, {2, true, Op::tryLockDirectory},
                          {3, false, Op::createDirectory},  {3, true, Op::createFile},
                          {4, false, Op::copyFile}};
    std::vector<Op> ops;
    ops.reserve(100);  // nothing of the recording needs more while descriptors are scarce
    const auto recorder = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path&) {
        ops.push_back(op);
        return 0;
    });
    const HandoffStore recorded(dir / "root", recorder);
    // Everything met once before the limit, for the sanitizer's check of dynamic types.
    recorded.finish(recorded.submit(paths, "d").id);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.available) + (c.text ? " text" : " files"));
        ops.clear();
        {
            // Declared outside the try so that the checks run after the limit's scope has ended:
            // listing the inbox needs a descriptor too. It starts with code 0, which cannot pass
            // for the expected error if nothing is thrown.
            std::system_error e(0, std::generic_category());
            try {
                const DescriptorLimit limit(c.available);
                c.text ? recorded.submit(std::string("hi"), "d") : recorded.submit(paths, "d");
                ADD_FAILURE() << "the submission succeeded";
            } catch (const std::system_error& failure) {
                e = failure;
            }
            EXPECT_EQ(e.code(), std::errc::too_many_files_open) << e.what();
            // The step that failed is the last one before the clean-up, tests of existence aside,
            // or the last one of all where nothing was left to clean up.
            auto step = std::find(ops.begin(), ops.end(), Op::removeAll);
            while (step != ops.begin() && (*--step == Op::status || *step == Op::identityOf)) {
            }
            EXPECT_EQ(*step, c.failing);
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.failing == Op::copyFile
                                                           ? "Couldn't copy"
                                                           : "Couldn't write to Zuvo's inbox"));
            EXPECT_TRUE(entries(inbox()).empty());
        }
    }
}

// What lies behind a link at the inbox is not the store's: a send puts nothing there, and says
// why, whether the link leads to a folder, to nothing or to itself.
TEST_F(Submit, ALinkAtTheInboxIsNeverSentThrough) {
    const auto paths = files(1);
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(dir / "root");
    // Followed, the first link would put the job into another folder, the second could create one,
    // and the third would never resolve.
    for (const fs::path& target : {elsewhere, dir / "missing", inbox()}) {
        SCOPED_TRACE(target.native());
        fs::create_directory_symlink(target, inbox());
        for (const bool text : {false, true}) {
            try {
                text ? store.submit(std::string("hi"), "d") : store.submit(paths, "d");
                ADD_FAILURE() << "the submission succeeded";
            } catch (const std::system_error& e) {
                // The same code is expected for all three targets, even for the link to an
                // existing folder, which following would open without trouble. The refusal is thus
                // about the link itself and not about what it leads to.
                EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
                EXPECT_THAT(e.what(),
                            ::testing::HasSubstr("Zuvo's inbox \u201c" + inbox().native() +
                                                 "\u201d is a symbolic link"));
            }
        }
        EXPECT_TRUE(entries(elsewhere).empty());
        EXPECT_FALSE(fs::exists(dir / "missing"));
        // The refusal leaves the link in place, so the test removes it before the next target can
        // be linked at the same path.
        EXPECT_TRUE(fs::is_symlink(inbox()));
        fs::remove(inbox());
    }
}

TEST_F(Submit, DeviceIdsAreRecordedUnchanged) {
    const auto paths = files(1);
    // The id is taken as it comes: an empty one and one that matches no device are accepted, and
    // the one with a non-ASCII letter has to survive the trip through JSON.
    for (const std::string device : {"", "no such device", "Zo\u00EB"}) {
        const HandoffJob job = store.submit(paths, device);
        EXPECT_EQ(job.deviceId, device);
        EXPECT_EQ(decodeJob(testing::readFile(inbox() / job.id / "job.json")).deviceId, device);
    }
    EXPECT_EQ(entries(inbox()).size(), 3u) << "each submission has its own id";
}

TEST_F(Submit, ATextJobHoldsOnlyItsRecord) {
    EXPECT_EQ(handoffErrorFrom([&] { store.submit(std::string(), "d"); }),
              HandoffError::emptyText());
    EXPECT_FALSE(fs::exists(dir / "root"));

    // Only a text of no bytes counts as empty, so a single space or newline is sent and is not
    // trimmed. The last sample has a quote and a backslash, which JSON must escape, and characters
    // of two and four bytes.
    for (const std::string text : {" ", "\n", "Hello, \u00E9 \U0001F600 \"/\\"}) {
        const auto before = std::chrono::system_clock::now();
        const HandoffJob job = store.submit(text, "tablet");
        EXPECT_TRUE(isJobId(job.id));
        EXPECT_GE(job.createdAt, before);
        EXPECT_LE(job.createdAt, std::chrono::system_clock::now());
        EXPECT_EQ(job.text, text);
        EXPECT_TRUE(job.files.empty());
        EXPECT_EQ(entries(inbox() / job.id), std::set<std::string>{"job.json"});
        const auto record = nlohmann::json::parse(testing::readFile(inbox() / job.id / "job.json"));
        // The "files" key stays in a text job's record as an empty array, unlike "text", which a
        // file job leaves out.
        EXPECT_EQ(record.at("files"), nlohmann::json::array());
        EXPECT_EQ(record.at("text"), text);
    }
}

// Consumers read no record over HandoffStore::maxRecordBytes: a job that large is refused here,
// leaving nothing, instead of being published for no one to take.
TEST_F(Submit, AJobWhoseRecordWouldBeTooLargeToReadIsRefused) {
    // The text alone has the size of the limit, so the id, the time and the field names around it
    // push the record over.
    const std::string text(HandoffStore::maxRecordBytes, 'x');
    try {
        store.submit(text, "d");
        ADD_FAILURE() << "the submission succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_too_large);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("too large"));
    }
    EXPECT_TRUE(entries(inbox()).empty());

    // Each 'x' takes one byte in JSON, which leaves 200 bytes for everything else in the record.
    // Taking the job with takePending shows that the limit for writing and the one for reading
    // agree; the job stays in the inbox afterwards.
    const HandoffJob job = store.submit(std::string(HandoffStore::maxRecordBytes - 200, 'x'), "d");
    ASSERT_EQ(store.takePending().size(), 1u) << "the largest accepted record can be taken";
    EXPECT_EQ(entries(inbox()), std::set<std::string>{job.id});
}

TEST_F(Submit, ATextThatCannotBeEncodedFailsAsInvalidUtf8AndLeavesNoJob) {
    // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte character that does not go on. The
    // second case puts the bad byte into the device id of a file job, so the device id is held to
    // the same rule as the text.
    EXPECT_EQ(handoffErrorFrom([&] { store.submit(std::string("\xFF"), "d"); }).kind(),
              HandoffError::Case::invalidUtf8);
    EXPECT_EQ(handoffErrorFrom([&] { store.submit(files(1), "\xC3"); }).kind(),
              HandoffError::Case::invalidUtf8);
    EXPECT_TRUE(entries(inbox()).empty());
}

// The version replaces the high half of byte 6 and the variant the top two bits of byte 8; all
// other bits pass through. All ones give 4f and bf, all zeros 40 and 80. In the mixed sample 0xCD
// becomes 4d and 0x01 becomes 81, which shows that the low bits are kept.
TEST(JobId, SetsTheVersionAndVariantBitsInLowercase) {
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    EXPECT_EQ(job_id::formatVersion4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(job_id::formatVersion4({}), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(job_id::formatVersion4({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23,
                                      0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
              "01234567-89ab-4def-8123-456789abcdef");
    EXPECT_NE(job_id::make(), job_id::make());
}

// Every file-system call of one submission, in order.
struct Call {
    Op op;
    fs::path path;
};

// Keeps the root's path and not a store, because every run needs a store of its own around its own
// recording or failing file system.
class SubmitFaults : public ::testing::Test {
  protected:
    // Runs `submit` once with every call recorded, then once per recorded call with that call
    // failing, and checks that each failure is the one reported and that no job is left.
    template <typename Submission>
    void failEachStepInTurn(Submission submit, bool removalFails) {
        std::vector<Call> calls;
        auto recorder = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path& p) {
            calls.push_back({op, p});
            return 0;
        });
        submit(HandoffStore(root, recorder));
        ASSERT_FALSE(calls.empty());
        // Every later run has to start from the same bare state, so that it makes the root and the
        // inbox again and its call number k is the recorded call number k.
        fs::remove_all(root);

        // Once published, the job is out: the flush of the inbox after it fails nothing.
        const auto published = static_cast<std::size_t>(
            std::find_if(calls.begin(), calls.end(),
                         [](const Call& c) { return c.op == Op::rename; }) -
            calls.begin());
        // Exactly one call may follow the rename, the flush of the inbox. A further step after
        // publishing would go untested by the loop, so it fails here.
        ASSERT_EQ(published + 2, calls.size());
        for (std::size_t k = 0; k <= published; ++k) {
            SCOPED_TRACE("failing call " + std::to_string(k) + " on " + calls[k].path.native());
            std::size_t seen = 0;
            Call failed{};
            auto faulty = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path& p) {
                // A failing removal gives EBUSY, a code other than the injected EIO, so an error
                // of the clean-up that replaced the first one would be noticed below.
                if (op == Op::removeAll && removalFails) return EBUSY;
                // Only call number k fails: with k = 2 the calls 0 and 1 go ahead, the third gives
                // EIO, and those of the clean-up pass again because seen is already beyond k.
                if (seen++ != k) return 0;
                failed = {op, p};
                return EIO;
            });
            try {
                submit(HandoffStore(root, faulty));
                ADD_FAILURE() << "the submission succeeded";
            } catch (const HandoffError& e) {
                ADD_FAILURE() << "a failed step reported as " << e.what();
            } catch (const std::system_error& e) {
                // Confirms that the run followed the recorded one up to this call; otherwise the
                // index would stand for some other step.
                EXPECT_EQ(failed.op, calls[k].op);
                EXPECT_EQ(e.code(), std::error_code(EIO, std::generic_category())) << e.what();
                // A test of a shared file that fails names it as the copy would, and a copy
                // carries the injected sentence with its path; every other step works on the
                // store's own folders, which the user knows only as the inbox.
                const std::string what = e.what();
                if (calls[k].op == Op::status) {
                    EXPECT_THAT(what,
                                ::testing::HasSubstr("Couldn't copy \u201c" +
                                                     failed.path.filename().native() + "\u201d"));
                } else if (failed.op == Op::copyFile) {
                    EXPECT_THAT(what, ::testing::HasSubstr(failed.path.native()));
                } else {
                    EXPECT_EQ(what, "Couldn't write to Zuvo's inbox \u201c" +
                                        (root / "inbox").native() +
                                        "\u201d: " + std::strerror(EIO));
                }
            }
            for (const auto& name : entries(root / "inbox")) {
                // Only a failing removal excuses a leftover, and then just under its staging name.
                // A folder under a plain job id would be a published job, which no failure may
                // leave.
                EXPECT_TRUE(removalFails && name.ends_with(".partial")) << "left behind: " << name;
            }
            fs::remove_all(root);
        }
    }

    // Flushed alone (sync) or with others (syncEach), after it was last written.
    static void expectSyncedBeforeRename(const std::vector<Call>& calls, const fs::path& dir) {
        // Searching from the back finds the last write to the path, and written.base() is the call
        // just after it, so a flush made before that write does not count. If no flush follows,
        // sync is the end of the list and the comparison fails. A path that was never written is
        // searched for from the first call on.
        const auto written = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& c) {
            return (c.op == Op::copyFile || c.op == Op::createDirectory ||
                    c.op == Op::createFile) &&
                   c.path == dir;
        });
        const auto sync = std::find_if(written.base(), calls.end(), [&](const Call& c) {
            return (c.op == Op::sync || c.op == Op::syncAll) && c.path == dir;
        });
        const auto rename = std::find_if(calls.begin(), calls.end(),
                                         [](const Call& c) { return c.op == Op::rename; });
        EXPECT_LT(sync, rename) << dir << " is flushed before the job is published";
    }

    TempDir dir;
    fs::path root = dir / "root";
};

TEST_F(SubmitFaults, EachFailingStepOfAFileJobIsReportedAndLeavesNoJob) {
    // Two files, so that the steps for a second file, taken when a first is already staged, get
    // their turn to fail as well.
    testing::writeFile(dir / "a.txt", "a");
    testing::writeFile(dir / "b.txt", "b");
    const std::vector<fs::path> paths{dir / "a.txt", dir / "b.txt"};
    for (const bool removalFails : {false, true}) {
        SCOPED_TRACE(removalFails ? "the clean-up fails too" : "the clean-up succeeds");
        failEachStepInTurn([&](const HandoffStore& store) { store.submit(paths, "d"); },
                           removalFails);
    }
}

TEST_F(SubmitFaults, EachFailingStepOfATextJobIsReportedAndLeavesNoJob) {
    for (const bool removalFails : {false, true}) {
        SCOPED_TRACE(removalFails ? "the clean-up fails too" : "the clean-up succeeds");
        failEachStepInTurn([](const HandoffStore& store) { store.submit(std::string("hi"), "d"); },
                           removalFails);
    }
}

// The nine flushes counted at the end are two copies, their two folders, the record, the staging
// folder, the inbox after publishing, and the two for the new entries of the root and the inbox. A
// further file would add two more, its copy and its folder.
TEST_F(SubmitFaults, CopiesRecordAndDirectoriesAreFlushedBeforePublishing) {
    testing::writeFile(dir / "a.txt", "a");
    testing::writeFile(dir / "b.txt", "b");
    std::vector<Call> calls;
    auto recorder = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path& p) {
        calls.push_back({op, p});
        return 0;
    });
    const HandoffJob job = HandoffStore(root, recorder).submit({dir / "a.txt", dir / "b.txt"}, "d");
    // The staging folder carries the final id plus a suffix, so its path can be worked out from
    // the returned job although the folder itself is gone by now.
    const fs::path staging = root / "inbox" / (job.id + ".partial");

    const auto last =
        std::find_if(calls.begin(), calls.end(), [](const Call& c) { return c.op == Op::rename; });
    ASSERT_NE(last, calls.end());
    // A rename is recorded under the path it moves away from.
    EXPECT_EQ(last->path, staging);
    ASSERT_EQ(last + 2, calls.end()) << "publishing is the last step but the inbox's flush";
    // The rename changes the inbox's own entries, so the inbox is flushed after it; a flush before
    // it would not cover the new name.
    EXPECT_EQ(last[1].op, Op::sync);
    EXPECT_EQ(last[1].path, root / "inbox");
    expectSyncedBeforeRename(calls, staging / "0" / "a.txt");
    expectSyncedBeforeRename(calls, staging / "1" / "b.txt");
    expectSyncedBeforeRename(calls, staging / "0");
    expectSyncedBeforeRename(calls, staging / "1");
    expectSyncedBeforeRename(calls, staging);
    expectSyncedBeforeRename(calls, staging / "job.json");
    // Nothing is flushed twice: the staging directory once, with everything in it, and besides
    // the copies, their folders, the record and the inbox only the new entries of the root and
    // the inbox.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const Call& c) { return c.op == Op::sync || c.op == Op::syncAll; }),
              9);
}

}  // namespace
}  // namespace zuvo
