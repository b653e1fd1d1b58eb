/*
 * Runs the FileSystem that systemFileSystem() returns against real files, links, fifos and procfs
 * entries. A test sets its scene with std::filesystem or plain POSIX calls, acts through `files`
 * or through a directory handle opened from it, and then mostly checks the result by independent
 * means, so that a mistake in the implementation cannot hide itself. Errors are compared by code
 * and, where the user sees them, by message. Several tests rename or remove a directory after
 * opening it, so the order of opening, swapping and acting is part of what they check. Scoped
 * handles and limits must end before the checks that follow them.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "without_openat2.hpp"
#include "zuvo/handoff/file_system.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::DescriptorLimit;
using ::testing::HasSubstr;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// GoogleTest constructs a new fixture for each test, so no test sees the files another one left
// behind.
class SystemFileSystemTest : public ::testing::Test {
  protected:
    // symlink_status looks at the name itself, so a dangling link counts as present. fs::exists(p)
    // alone would follow the link and report nothing there, hiding a leftover link.
    bool present(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }

    // Runs `operation`, which must throw a system_error; returns it.
    template <typename Operation>
    std::system_error failure(Operation&& operation) {
        // Only a system_error is caught. An exception of another type passes through and fails the
        // test, so a wrong exception type is not mistaken for the expected failure.
        try {
            operation();
        } catch (const std::system_error& e) {
            return e;
        }
        // ADD_FAILURE records the failure without returning, which the ASSERT macros could not do
        // in a function with a return value. The error returned after it has code 0, which equals
        // none of the conditions the tests compare with.
        ADD_FAILURE() << "no failure";
        return std::system_error(0, std::generic_category());
    }

    // The names in `dir`, sorted, as its handle lists them.
    std::vector<std::string> namesIn(const fs::path& dir) const {
        // A directory lists its names in no particular order, so they are sorted before a test
        // compares them with a fixed vector.
        auto names = files->openDirectory(dir)->list();
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are destroyed in reverse order, so `files` is released before the temporary
    // directory goes.
    TempDir tmp;
    std::shared_ptr<FileSystem> files = systemFileSystem();
};

TEST_F(SystemFileSystemTest, CopiesContentOfAnySizeAndFollowsALinkToTheSource) {
    // 3 * 1048576 + 17 is 3145745 bytes. The odd 17 make the last read a partial one for any
    // buffer whose size is a power of two.
    std::string big(3 * (1 << 20) + 17, '\0');  // larger than the read loop's buffer
    // The pattern starts 0, 138, 25 and repeats after 251 bytes. As 251 is an odd prime, blocks of
    // a power of two never line up with it, so a block that is dropped, doubled or swapped changes
    // the content.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    writeFile(tmp / "big.bin", big);
    writeFile(tmp / "empty", "");
    fs::create_symlink(tmp / "big.bin", tmp / "link");

    const auto top = files->openDirectory(tmp.path());
    top->copyFile(tmp / "big.bin", "copy.bin");
    top->copyFile(tmp / "empty", "empty-copy");
    // The link is followed at the source only: the copy is a regular file with the content of
    // big.bin, under the name given.
    const auto fromLink = top->copyFile(tmp / "link", "from-link");
    // A handle's path is the path its directory was opened with, joined with the new name.
    EXPECT_EQ(fromLink->path(), tmp / "from-link");
    fromLink->sync();

    EXPECT_EQ(readFile(tmp / "copy.bin"), big);
    EXPECT_EQ(readFile(tmp / "empty-copy"), "");
    EXPECT_EQ(readFile(tmp / "from-link"), big);
    EXPECT_FALSE(fs::is_symlink(tmp / "from-link"));
}

TEST_F(SystemFileSystemTest, CopiesFilesThatReportNoSize) {
    // procfs reports no size and offers no in-kernel copy; the read loop must still copy it all.
    const std::string version = readFile("/proc/version");
    // With an empty baseline, a copy that transferred nothing would pass the comparison below.
    ASSERT_FALSE(version.empty());
    files->openDirectory(tmp.path())->copyFile("/proc/version", "version");
    EXPECT_EQ(readFile(tmp / "version"), version);
}

TEST_F(SystemFileSystemTest, ACopyNeverReplacesAndNamesTheFileWhenItFails) {
    writeFile(tmp / "photo.jpg", "new");
    writeFile(tmp / "existing", "old");
    fs::create_directories(tmp / "dir");
    // std::filesystem cannot make a fifo, hence the direct call. It stands for a source that is
    // neither file nor directory.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    const auto top = files->openDirectory(tmp.path());
    // The target name is taken, yet the message names the source: "photo.jpg" is what the user
    // asked to copy, and "existing" shows up nowhere in it.
    auto e = failure([&] { top->copyFile(tmp / "photo.jpg", "existing"); });
    EXPECT_EQ(e.code(), std::errc::file_exists);
    EXPECT_STREQ(e.what(), "Couldn't copy \u201cphoto.jpg\u201d: File exists");
    EXPECT_EQ(readFile(tmp / "existing"), "old");

    e = failure([&] { top->copyFile(tmp / "missing.jpg", "copy"); });
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_STREQ(e.what(), "Couldn't copy \u201cmissing.jpg\u201d: No such file or directory");

    e = failure([&] { top->copyFile(tmp / "dir", "copy"); });
    EXPECT_EQ(e.code(), std::errc::is_a_directory);
    // Opening a fifo for reading normally waits until someone opens it for writing. Nobody does
    // here, so a plain blocking open would hang the test instead of failing it.
    e = failure([&] { top->copyFile(tmp / "fifo", "copy"); });  // must not block
    EXPECT_THAT(e.what(), HasSubstr("\u201cfifo\u201d"));
    // None of the three failed copies above may leave a file under the target name, not even an
    // empty one.
    EXPECT_FALSE(present(tmp / "copy"));

    // Into a directory removed meanwhile: nothing is made anywhere.
    const auto gone = files->openDirectory(tmp / "dir");
    fs::remove(tmp / "dir");
    // The handle still refers to the removed directory, and the kernel refuses new entries in it.
    // Were the target path looked up again instead, a directory made anew at that path could
    // receive the copy.
    e = failure([&] { gone->copyFile(tmp / "photo.jpg", "copy"); });
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_THAT(e.what(), HasSubstr("\u201cphoto.jpg\u201d"));
}

// Purge relies on it: a directory renamed within its parent keeps its own modification date,
// and only a new entry in it dates it anew.
TEST_F(SystemFileSystemTest, ARenameWithinOneDirectoryKeepsTheDirectorysDate) {
    // The inner directory has to exist before the date is set, because making an entry in "job"
    // sets its modification date to the present.
    fs::create_directories(tmp / "job" / "0");
    const Timestamp old = std::chrono::system_clock::now() - std::chrono::hours(24);
    zuvo::testing::setModified(tmp / "job", old);
    const auto top = files->openDirectory(tmp.path());
    // The rename changes the entries of the parent, so the parent gets a new date while "job"
    // keeps the one from 24 hours ago.
    top->rename("job", "job.withdrawn");
    EXPECT_EQ(top->modificationDate("job.withdrawn"), old);
    top->openDirectory("job.withdrawn")->createEmptyFile(".taken");
    // The new entry dates the directory to about now, a full day after `old`, so a coarse clock in
    // the file system cannot make the comparison fail.
    EXPECT_GT(top->modificationDate("job.withdrawn"), old);
    // POSIX rename() succeeds and does nothing when both names are the same. Here the target name
    // counts as taken, even when it is the source itself.
    EXPECT_EQ(failure([&] { top->rename("job.withdrawn", "job.withdrawn"); }).code(),
              std::errc::file_exists);
}

// A claim is made and given back through the job's directory itself, never through a link:
// one at the end of the path is refused, one on the way to it is followed.
TEST_F(SystemFileSystemTest, ADirectoryIsNeverOpenedThroughALinkAtItsName) {
    writeFile(tmp / "real" / ".taken", "");
    writeFile(tmp / "file", "x");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    fs::create_directory_symlink(tmp.path(), tmp / "up");
    const auto top = files->openDirectory(tmp.path());
    // The same link is tried by name through a handle, by path, and by path with a trailing slash.
    // The slash matters: path lookup follows a link that has one behind it, even when the open
    // asks for no following.
    for (const auto& open : std::vector<std::function<void()>>{
             [&] { top->openDirectory("link"); }, [&] { files->openDirectory(tmp / "link"); },
             [&] { files->openDirectory(tmp / "link/"); }}) {
        const auto e = failure(open);
        EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
        EXPECT_THAT(e.what(), HasSubstr("\u201clink\u201d"));
    }
    // A plain file gives a different code than a link does, so a caller can tell the two refusals
    // apart.
    EXPECT_EQ(failure([&] { top->openDirectory("file"); }).code(), std::errc::not_a_directory);
    EXPECT_EQ(failure([&] { top->openDirectory("missing"); }).code(),
              std::errc::no_such_file_or_directory);
    EXPECT_TRUE(fs::exists(tmp / "real" / ".taken"));

    // "up" leads back to the temporary directory and is followed, since it lies on the way and not
    // at the end. The handle keeps the path as it was given, with the link in it.
    const auto real = files->openDirectory(tmp / "up" / "real");
    EXPECT_EQ(real->path(), tmp / "up" / "real");
    // Identity belongs to the directory and not to its path: "real" reached through "up" equals
    // "real" looked up from the top.
    EXPECT_EQ(top->identityOf("real"), real->identity());
    EXPECT_NE(top->identityOf("link"), real->identity()) << "a link's own identity";
    // A missing name yields no identity instead of an error, so callers can ask without handling
    // an exception.
    EXPECT_EQ(top->identityOf("missing"), std::nullopt);
    real->removeFile(".taken");
    EXPECT_FALSE(fs::exists(tmp / "real" / ".taken"));
    // Removing a file that is already gone fails. Of two callers removing the same name, one can
    // therefore learn that it was not the one who removed it.
    EXPECT_EQ(failure([&] { real->removeFile(".taken"); }).code(),
              std::errc::no_such_file_or_directory);
}

// What a handle does, it does to the directory it opened, wherever that has moved since.
TEST_F(SystemFileSystemTest, AHandleKeepsToItsDirectoryWhenThePathIsSwapped) {
    writeFile(tmp / "job" / "job.json", "real");
    writeFile(tmp / "decoy" / "job.json", "decoy");
    const auto job = files->openDirectory(tmp / "job");
    // From here the path "job" leads to the decoy while the handle still holds the real directory,
    // now called "moved". An implementation that joined the stored path with a name would read
    // "decoy" below.
    fs::rename(tmp / "job", tmp / "moved");
    fs::create_directory_symlink(tmp / "decoy", tmp / "job");

    EXPECT_EQ(job->readFile("job.json", 100), "real");
    job->createEmptyFile(".taken");
    EXPECT_TRUE(fs::exists(tmp / "moved" / ".taken"));
    EXPECT_FALSE(fs::exists(tmp / "decoy" / ".taken"));
    // The name "job" now belongs to the link, so comparing its identity with the handle's reveals
    // that the path was swapped.
    EXPECT_NE(files->openDirectory(tmp.path())->identityOf("job"), job->identity());

    // A directory removed meanwhile takes no new file.
    const auto gone = files->openDirectory(tmp / "moved");
    fs::remove_all(tmp / "moved");
    EXPECT_EQ(failure([&] { gone->createEmptyFile(".taken"); }).code(),
              std::errc::no_such_file_or_directory);
}

TEST_F(SystemFileSystemTest, RenameRefusesToReplaceEvenAnEmptyDirectory) {
    // POSIX rename() lets a directory replace an empty one. The empty target is thus the case
    // where a plain rename would succeed, and the refusal must come from asking not to replace.
    fs::create_directories(tmp / "staging" / "0");
    fs::create_directories(tmp / "empty");

    const auto top = files->openDirectory(tmp.path());
    const auto e = failure([&] { top->rename("staging", "empty"); });
    EXPECT_EQ(e.code(), std::errc::file_exists);
    // A refused rename leaves the source where it was, with its content.
    EXPECT_TRUE(present(tmp / "staging" / "0"));

    top->rename("staging", "job");
    EXPECT_TRUE(present(tmp / "job" / "0"));
    EXPECT_FALSE(present(tmp / "staging"));
}

TEST_F(SystemFileSystemTest, WriteAtomicallyReplacesWholeAndLeavesNoTemporaryFile) {
    files->writeAtomically(tmp / "devices.json", "[1]");
    // The second write goes over an existing file, which this method replaces, unlike createFile
    // and copyFile.
    files->writeAtomically(tmp / "devices.json", "[2,3]");
    EXPECT_EQ(readFile(tmp / "devices.json"), "[2,3]");
    // The listing includes hidden names, so a temporary file left next to the target would show up
    // here.
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"devices.json"});

    // The parent directory is not created on the way. The error names the target file and not the
    // temporary one, which would mean nothing to the reader.
    const auto e = failure([&] { files->writeAtomically(tmp / "missing" / "job.json", "{}"); });
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_THAT(e.what(), HasSubstr("\u201cjob.json\u201d"));

    fs::create_directories(tmp / "dir" / "devices.json" / "x");  // the rename fails: not empty
    EXPECT_THROW(files->writeAtomically(tmp / "dir" / "devices.json", "[]"), std::system_error);
    // The temporary file is written before the rename fails, so the failing path has to remove it
    // as well.
    EXPECT_EQ(namesIn(tmp / "dir"), std::vector<std::string>{"devices.json"});
}

// Eight threads replace one file 20 times each, 160 writes in all. Temporary names must not clash,
// and clearing up leftovers must not take away the file of a writer still at work.
TEST_F(SystemFileSystemTest, ConcurrentAtomicWritersNeverCollide) {
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20; ++i) {
                try {
                    files->writeAtomically(tmp / "devices.json",
                                           std::string(1000, static_cast<char>('a' + w)));
                } catch (...) {
                    // An exception leaving a thread's function would end the whole process, so
                    // failures are counted here and checked after the join.
                    ++failures;
                }
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, 0);
    const std::string content = readFile(tmp / "devices.json");
    // Each writer fills its 1000 bytes with one letter from 'a' to 'h'. Whoever came last, the
    // file must consist of a single letter at full length; a mix or a shorter file means a reader
    // could see a partial write.
    EXPECT_EQ(content, std::string(1000, content.at(0)));
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"devices.json"});
}

TEST_F(SystemFileSystemTest, CreateEmptyFileFailsWithFileExistsOnAnything) {
    const auto top = files->openDirectory(tmp.path());
    top->createEmptyFile(".taken");
    EXPECT_EQ(fs::file_size(tmp / ".taken"), 0u);
    // The mode must be exactly 0600, readable and writable by the owner alone, which no usual
    // umask narrows.
    EXPECT_EQ(fs::status(tmp / ".taken").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    fs::create_directories(tmp / "dir");
    // A file, a dangling link and a directory all occupy the name. The dangling link is the subtle
    // one: an ordinary creating open would follow it and make the file it points to.
    for (const char* name : {".taken", "dangling", "dir"}) {
        EXPECT_EQ(failure([&] { top->createEmptyFile(name); }).code(), std::errc::file_exists)
            << name;
    }
    // Confirms that the dangling link was not followed to create its target.
    EXPECT_FALSE(present(tmp / "nowhere"));
}

TEST_F(SystemFileSystemTest, RemoveAllRemovesLinksNeverWhatTheyLeadTo) {
    writeFile(tmp / "outside" / "keep", "keep");
    writeFile(tmp / "job" / "0" / "a", "a");
    writeFile(tmp / "job" / "1" / "2" / "b", "b");
    fs::create_directory_symlink(tmp / "outside", tmp / "job" / "0" / "dir-link");
    fs::create_symlink(tmp / "outside" / "keep", tmp / "job" / "file-link");
    fs::create_directory_symlink(tmp / "outside", tmp / "top-link");

    files->removeAll(tmp / "job");
    // The trailing slash would normally lead into the linked directory. The link itself has to go,
    // and "outside" has to stay as it is.
    files->removeAll(tmp / "top-link/");
    EXPECT_FALSE(present(tmp / "job"));
    EXPECT_FALSE(present(tmp / "top-link"));
    EXPECT_EQ(readFile(tmp / "outside" / "keep"), "keep");

    // A single file is accepted as well, not just a directory.
    files->removeAll(tmp / "outside" / "keep");
    EXPECT_FALSE(present(tmp / "outside" / "keep"));
    // fs::remove_all treats a missing path as nothing to do; removeAll reports it.
    EXPECT_EQ(failure([&] { files->removeAll(tmp / "missing"); }).code(),
              std::errc::no_such_file_or_directory);
}

TEST_F(SystemFileSystemTest, StatusTellsTheItemAndWhetherItIsALink) {
    writeFile(tmp / "file", "x");
    fs::create_directories(tmp / "dir");
    fs::create_symlink(tmp / "file", tmp / "file-link");
    fs::create_directory_symlink(tmp / "dir", tmp / "dir-link");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    using T = FileSystem::Type;
    // The type describes what a link leads to, while the flag tells that the name itself is a
    // link. A dangling link therefore has type none and still exists, which sets it apart from
    // "missing", where both are absent.
    const std::tuple<const char*, T, bool> cases[] = {
        {"file", T::regular, false},     {"dir", T::directory, false},
        {"file-link", T::regular, true}, {"dir-link", T::directory, true},
        {"dangling", T::none, true},     {"fifo", T::other, false},
        {"missing", T::none, false},
    };
    const auto top = files->openDirectory(tmp.path());
    for (const auto& [name, type, symlink] : cases) {
        // The lookup by path and the one through a handle must agree for every case.
        for (const auto& status : {files->status(tmp / name), top->status(name)}) {
            EXPECT_EQ(status.type, type) << name;
            EXPECT_EQ(status.symlink, symlink) << name;
            EXPECT_EQ(status.exists(), std::string(name) != "missing") << name;
        }
    }
}

TEST_F(SystemFileSystemTest, ModificationDateIsTheItemsOwnWithNanoseconds) {
    writeFile(tmp / "file", "x");
    fs::create_symlink(tmp / "file", tmp / "link");
    // utimensat takes the access time first and the modification time second. Both are set alike
    // here, and the link gets a different date than its target, so that a followed link is
    // noticed.
    const timespec fileTimes[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
    const timespec linkTimes[2] = {{1'600'000'000, 5}, {1'600'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "file").c_str(), fileTimes, 0), 0);
    // AT_SYMLINK_NOFOLLOW dates the link itself. Without it this call would overwrite the date
    // just given to the file.
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);

    const auto top = files->openDirectory(tmp.path());
    EXPECT_EQ(top->modificationDate("file"), Timestamp(std::chrono::seconds(1'700'000'000) +
                                                       std::chrono::nanoseconds(123'456'789)));
    // The 5 nanoseconds would vanish if the date were cut to microseconds anywhere on the way.
    EXPECT_EQ(top->modificationDate("link"),
              Timestamp(std::chrono::seconds(1'600'000'000) + std::chrono::nanoseconds(5)));
    EXPECT_EQ(top->modificationDate("missing"), std::nullopt);
}

TEST_F(SystemFileSystemTest, ListsEveryNameIncludingHiddenOnes) {
    writeFile(tmp / ".taken", "");
    writeFile(tmp / "job.json", "{}");
    fs::create_directories(tmp / "0");
    const auto top = files->openDirectory(tmp.path());
    auto names = top->list();
    std::sort(names.begin(), names.end());
    // Hidden names are included, but the entries "." and ".." are not.
    EXPECT_EQ(names, (std::vector<std::string>{".taken", "0", "job.json"}));
    // Listed again from the start, with what came meanwhile.
    writeFile(tmp / "later", "");
    names = top->list();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".taken", "0", "job.json", "later"}));
    EXPECT_EQ(failure([&] { files->openDirectory(tmp / "job.json"); }).code(),
              std::errc::not_a_directory);
    EXPECT_EQ(failure([&] { files->openDirectory(tmp / "missing"); }).code(),
              std::errc::no_such_file_or_directory);
}

TEST_F(SystemFileSystemTest, CreateDirectoriesMakesEveryParentAndNamesTheFolderWhenItFails) {
    fs::create_directories(tmp / "a");
    // The result holds just the directories this call made, outermost first. "a" existed before
    // and is missing from it, so a caller could undo or flush exactly what is new.
    EXPECT_EQ(files->createDirectories(tmp / "a" / "b" / "c"),
              (std::vector<fs::path>{tmp / "a" / "b", tmp / "a" / "b" / "c"}));
    // When the whole path exists already, the call succeeds and reports nothing made.
    EXPECT_EQ(files->createDirectories(tmp / "a" / "b" / "c"), std::vector<fs::path>{});
    EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "c"));

    writeFile(tmp / "file", "x");
    // An existing directory is fine but an existing file is not, and the code says that it is no
    // directory instead of that the name exists.
    auto e = failure([&] { files->createDirectories(tmp / "file"); });
    EXPECT_EQ(e.code(), std::errc::not_a_directory);
    EXPECT_THAT(e.what(), HasSubstr("Couldn't create the folder \u201cfile\u201d"));
    EXPECT_THROW(files->createDirectories(tmp / "file" / "inbox"), std::system_error);
}

TEST_F(SystemFileSystemTest, ReadsWholeFilesAndRefusesWhatIsNoFile) {
    constexpr std::size_t any = 1 << 20;
    writeFile(tmp / "job.json", "{\"id\":1}");
    EXPECT_EQ(files->readFile(tmp / "job.json", any), "{\"id\":1}");
    // procfs states a size of 0 for this file, so the reader has to go on until the end of the
    // file instead of relying on the stated size.
    EXPECT_EQ(files->readFile("/proc/version", any), readFile("/proc/version"));
    fs::create_directories(tmp / "dir");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(failure([&] { files->readFile(tmp / "dir", any); }).code(),
              std::errc::is_a_directory);
    EXPECT_THROW(files->readFile(tmp / "fifo", any), std::system_error);  // must not block
    EXPECT_EQ(failure([&] { files->readFile(tmp / "missing", any); }).code(),
              std::errc::no_such_file_or_directory);

    // Through a handle, a link is not read either: the record of a job is its own file.
    fs::create_symlink(tmp / "job.json", tmp / "link");
    const auto top = files->openDirectory(tmp.path());
    EXPECT_EQ(top->readFile("job.json", any), "{\"id\":1}");
    // The file holds 8 bytes and the limit is 3. The read fails as a whole instead of returning
    // the first 3 bytes, which could pass for a complete record.
    EXPECT_EQ(failure([&] { top->readFile("job.json", 3); }).code(), std::errc::file_too_large);
    EXPECT_EQ(failure([&] { top->readFile("link", any); }).code(),
              std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(failure([&] { top->readFile("dir", any); }).code(), std::errc::is_a_directory);
    EXPECT_EQ(failure([&] { top->readFile("fifo", any); }).code(), std::errc::invalid_argument);
    // A device is refused before anything of it is read, however little it holds.
    const auto devices = files->openDirectory("/dev");
    // Read as ordinary files, "null" would look like an empty one and "zero" would deliver bytes
    // without end, so neither could be refused by its content.
    for (const char* device : {"null", "zero"}) {
        EXPECT_EQ(failure([&] { devices->readFile(device, any); }).code(),
                  std::errc::invalid_argument)
            << device;
    }
}

// A file larger than the limit is refused without being read; a stated size that is wrong
// (a file of /proc states none) cannot carry the read past the limit either.
TEST_F(SystemFileSystemTest, ReadsNoMoreThanTheLimit) {
    writeFile(tmp / "ten", "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
    EXPECT_EQ(files->readFile(tmp / "ten", 10), "0123456789");
    EXPECT_EQ(failure([&] { files->readFile(tmp / "ten", 9); }).code(), std::errc::file_too_large);
    // Adding one to this limit, for instance to detect a byte too many, would wrap around to 0.
    // The largest value has to work as "no limit".
    EXPECT_EQ(files->readFile(tmp / "ten", std::numeric_limits<std::size_t>::max()), "0123456789");

    // 400 GiB stated, nothing stored: refused at once, with nothing allocated for it.
    { std::ofstream(tmp / "sparse"); }
    // The widened operand is needed because 400 << 30 does not fit a 32-bit int. Growing the file
    // this way stores no data, so the test needs no such space on a file system with sparse files.
    fs::resize_file(tmp / "sparse", std::uintmax_t(400) << 30);
    const auto e = failure([&] { files->readFile(tmp / "sparse", 1 << 20); });
    EXPECT_EQ(e.code(), std::errc::file_too_large);
    EXPECT_THAT(e.what(), HasSubstr("Couldn't read \u201csparse\u201d"));

    const std::string version = readFile("/proc/version");
    // Keeps the limit computed below above zero and free of wrap-around.
    ASSERT_GT(version.size(), 2u);
    // The stated size of 0 is within any limit, so the excess of one byte can be noticed only
    // while reading.
    EXPECT_EQ(failure([&] { files->readFile("/proc/version", version.size() - 1); }).code(),
              std::errc::file_too_large);
    // After exactly `limit` bytes the reader must still find out whether the file ends there. Here
    // it does, so this is a success and not a file too large.
    EXPECT_EQ(files->readFile("/proc/version", version.size()), version);
}

TEST_F(SystemFileSystemTest, ResolveFollowsLinksAsFarAsThePathExists) {
    fs::create_directories(tmp / "real" / "0");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    // The temporary directory may itself lie behind a link, so the expected paths are built from
    // the canonical one.
    const fs::path real = fs::canonical(tmp / "real");
    EXPECT_EQ(files->resolve(tmp / "link" / "0" / "missing"), real / "0" / "missing");
    // A link to something missing is followed too, to wherever it leads.
    fs::create_symlink("../gone", tmp / "real" / "0" / "dangling");
    fs::create_directory_symlink(tmp / "link", tmp / "real" / "0" / "chain");
    // Step by step: "link" becomes real, "0" stays, "dangling" turns into real/gone, and "x" is
    // appended as it is, since nothing exists from there on.
    EXPECT_EQ(files->resolve(tmp / "link" / "0" / "dangling" / "x"), real / "gone" / "x");
    // "chain" leads to "link", which leads back to real. The remaining "0/dangling" is then
    // resolved from there and ends at real/gone.
    EXPECT_EQ(files->resolve(tmp / "real" / "0" / "chain" / "0" / "dangling"), real / "gone");
    fs::create_symlink("loop-b", tmp / "loop-a");
    fs::create_symlink("loop-a", tmp / "loop-b");
    // Two links pointing at each other have no end, so following has to stop with an error at some
    // point.
    EXPECT_THROW(files->resolve(tmp / "loop-a" / "x"), std::system_error);
    // Flushing takes a directory by its path, and a link to one as well.
    files->sync(tmp / "real");
    files->sync(tmp / "link");
}

TEST_F(SystemFileSystemTest, CreateDirectoryMakesExactlyOneFolderAndHoldsItOpen) {
    writeFile(tmp / "photo.jpg", "jpeg");
    writeFile(tmp / "existing", "old");
    const auto top = files->openDirectory(tmp.path());
    const auto made = top->createDirectory("0");
    EXPECT_EQ(made->path(), tmp / "0");
    EXPECT_EQ(made->identity(), top->identityOf("0"));
    // The rename comes between making the directory and using it, so the copy below succeeds only
    // if the handle holds the directory itself.
    fs::rename(tmp / "0", tmp / "moved");
    made->copyFile(tmp / "photo.jpg", "photo.jpg");
    EXPECT_EQ(readFile(tmp / "moved" / "photo.jpg"), "jpeg") << "made where the folder went";

    // An existing directory is an error here, while createDirectories accepts it. The caller can
    // thus rely on having made the folder itself.
    auto e = failure([&] { top->createDirectory("moved"); });
    EXPECT_EQ(e.code(), std::errc::file_exists);
    EXPECT_STREQ(e.what(), "Couldn't create the folder \u201cmoved\u201d: File exists");
    e = failure([&] { top->createDirectory("existing"); });
    EXPECT_EQ(e.code(), std::errc::file_exists);
    fs::remove_all(tmp / "moved");
    // The handle outlives its directory, and making an entry in it fails instead of reviving the
    // old path.
    e = failure([&] { made->createDirectory("1"); });
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
}

TEST_F(SystemFileSystemTest, CreateFileWritesANewFileAndNeverReplaces) {
    writeFile(tmp / "existing", "old");
    const auto top = files->openDirectory(tmp.path());
    const auto record = top->createFile("job.json", "{}");
    EXPECT_EQ(record->path(), tmp / "job.json");
    record->sync();
    EXPECT_EQ(readFile(tmp / "job.json"), "{}");
    // The file is private to its owner from createFile itself; the test changes no permissions.
    EXPECT_EQ(fs::status(tmp / "job.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    const auto e = failure([&] { top->createFile("existing", "new"); });
    EXPECT_EQ(e.code(), std::errc::file_exists);
    EXPECT_THAT(e.what(), HasSubstr("\u201cexisting\u201d"));
    EXPECT_EQ(readFile(tmp / "existing"), "old");
}

TEST_F(SystemFileSystemTest, AStoppableCopyCopiesWholeUntilStoppedThenLeavesNoCopy) {
    writeFile(tmp / "photo.jpg", std::string(100000, 'j'));
    const auto top = files->openDirectory(tmp.path());
    std::stop_source source;
    top->copyFile(tmp / "photo.jpg", "copy", source.get_token());
    EXPECT_EQ(readFile(tmp / "copy"), readFile(tmp / "photo.jpg"));
    // A default-constructed token belongs to no stop source and can never be triggered, so it must
    // behave like a copy without one.
    top->copyFile(tmp / "photo.jpg", "unstoppable", std::stop_token());
    EXPECT_EQ(readFile(tmp / "unstoppable"), readFile(tmp / "photo.jpg"));

    // Stopping before the copy starts makes the outcome independent of timing: the copy has to
    // notice the request on its own, without any race.
    source.request_stop();
    const auto e =
        failure([&] { top->copyFile(tmp / "photo.jpg", "stopped", source.get_token()); });
    EXPECT_EQ(e.code(), std::errc::operation_canceled);
    EXPECT_THAT(e.what(), HasSubstr("Couldn't copy \u201cphoto.jpg\u201d"));
    // The source is intact, so the copy can simply be made again later under the same name.
    EXPECT_FALSE(present(tmp / "stopped"));
}

// Held open, few or very many directories and files, small and large, are flushed together; a
// handle of another file system is refused, named.
TEST_F(SystemFileSystemTest, SyncAllFlushesHandlesFewOrMany) {
    writeFile(tmp / "small", "x");
    writeFile(tmp / "large", std::string(std::size_t{2} << 20, 'x'));
    const auto top = files->openDirectory(tmp.path());
    // `held` owns the handles, and the other vectors only point to them. Growing `held` moves the
    // owning pointers and not the handles, so the raw pointers stay valid.
    std::vector<std::unique_ptr<FileSystem::Handle>> held;
    std::vector<FileSystem::Handle*> dirs;
    for (int i = 0; i < 300; ++i) {
        held.push_back(top->createDirectory("d" + std::to_string(i)));
        dirs.push_back(held.back().get());
    }
    // All 300 handles are open at the same time here. The calls after it cover three handles and
    // none, an empty list being allowed.
    files->syncAll(dirs);
    files->syncAll({dirs.begin(), dirs.begin() + 3});
    files->syncAll({});
    std::vector<FileSystem::Handle*> withFiles(dirs.begin(), dirs.begin() + 3);
    for (const char* name : {"small", "large"}) {
        // The cast is valid because dirs[0] came from createDirectory and so is a Directory. The
        // list grows per round, to four handles with the small file and five with the 2 MiB one.
        held.push_back(static_cast<FileSystem::Directory*>(dirs[0])->copyFile(tmp / name, name));
        withFiles.push_back(held.back().get());
        files->syncAll(withFiles);
    }

    // A Directory that does not come from the system's file system. Its methods return empty
    // values and serve just to make the type instantiable; path() is the one whose answer the test
    // looks for in the error.
    struct Foreign : FileSystem::Directory {
        fs::path where = "elsewhere";
        const fs::path& path() const noexcept override { return where; }
        FileSystem::Identity identity() const noexcept override { return {}; }
        std::vector<std::string> list() override { return {}; }
        FileSystem::Status status(const std::string&) noexcept override { return {}; }
        std::optional<FileSystem::Identity> identityOf(const std::string&) noexcept override {
            return {};
        }
        std::optional<Timestamp> modificationDate(const std::string&) noexcept override {
            return {};
        }
        std::unique_ptr<Directory> openDirectory(const std::string&) override { return {}; }
        std::unique_ptr<Directory> createDirectory(const std::string&) override { return {}; }
        std::unique_ptr<FileSystem::File> copyFile(const fs::path&, const std::string&,
                                                   const std::stop_token&,
                                                   const FileSystem::CopyProgress&) override {
            return {};
        }
        std::unique_ptr<FileSystem::File> linkOrCopy(FileSystem::File&, const std::string&,
                                                     const std::stop_token&,
                                                     const FileSystem::CopyProgress&) override {
            return {};
        }
        std::unique_ptr<FileSystem::File> createFile(const std::string&,
                                                     std::string_view) override {
            return {};
        }
        std::string readFile(const std::string&, std::size_t) override { return {}; }
        std::unique_ptr<FileSystem::File> createEmptyFile(const std::string&) override {
            return {};
        }
        void removeFile(const std::string&) override {}
        void removeAll(const std::string&) override {}
        void removeAllIfSame(const std::string&, const FileSystem::Identity&) override {}
        void touch() override {}
        void rename(const std::string&, const std::string&) override {}
        std::unique_ptr<FileSystem::File> copyFrom(FileSystem::Input&, const std::string&,
                                                   const std::stop_token&,
                                                   const FileSystem::CopyProgress&) override {
            return {};
        }
        std::unique_ptr<FileSystem::Input> openFile(const std::string&) override { return {}; }
        void link(const std::string&, Directory&, const std::string&) override {}
        void exchange(const std::string&, const std::string&) override {}
        std::error_code mayWrite(const std::string&) noexcept override { return {}; }
        FileSystem::Reach reach(const std::string&) noexcept override { return {}; }
        std::unique_ptr<FileSystem::Lock> tryLock(const std::string&) override { return {}; }
        void sync() override {}
        void syncFileSystem() override {}
    } foreign;
    // The first handle is a proper one, so the refusal has to single out the foreign one. The
    // message identifies it by its path, as there is nothing else to name it by.
    const auto e = failure([&] { files->syncAll({dirs[0], &foreign}); });
    EXPECT_THAT(e.what(), HasSubstr("\u201celsewhere\u201d"));
}

TEST_F(SystemFileSystemTest, ReachAndOpenFileFollowOneWayThatNeverLeavesTheDirectory) {
    const fs::path job = tmp / "job";
    writeFile(job / "0" / "photo.jpg", "jpeg");
    writeFile(tmp / "outside" / "secret", "keep");
    // The links differ in where they lead and how: "1" is relative and stays inside, "2" leaves
    // through "..", and "3" is absolute although its target lies inside.
    fs::create_directory_symlink("0", job / "1");
    fs::create_directory_symlink("../outside", job / "2");
    fs::create_directory_symlink(job / "0", job / "3");
    fs::create_symlink("../../outside/secret", job / "0" / "out");
    fs::create_symlink("photo.jpg", job / "0" / "inner");
    fs::create_symlink("missing", job / "0" / "dangling");
    fs::create_directory_symlink(".", job / "self");
    fs::create_directory_symlink("..", job / "up");
    ASSERT_EQ(::mkfifo((job / "0" / "fifo").c_str(), 0600), 0);

    using Reach = FileSystem::Reach;
    // One path relative to the job's directory and what reach must answer for it, with openat2 and
    // without.
    struct Case {
        std::string relative;
        Reach reach;
        Reach withoutOpenat2;  // by plain names, no link followed
    };
    // Without openat2 no link and no ".." can be followed under the kernel's guard, so
    // "1/photo.jpg" changes from regularFile to unknown, while "0/photo.jpg" stays the same. A
    // file used as a directory, as in "0/photo.jpg/x", counts as missing. The last path is given
    // with its length of 12, 11 characters and a NUL; without the length the string would end
    // before the NUL and be an ordinary valid path.
    const Case cases[] = {
        {"0/photo.jpg", Reach::regularFile, Reach::regularFile},
        {"1/photo.jpg", Reach::regularFile, Reach::unknown},  // a relative link that stays
        {"0/../0/photo.jpg", Reach::regularFile, Reach::unknown},
        {"self/0/photo.jpg", Reach::regularFile, Reach::unknown},
        {"0", Reach::otherBelow, Reach::otherBelow},
        {"0/fifo", Reach::otherBelow, Reach::otherBelow},  // must not block
        {"0/missing.jpg", Reach::missing, Reach::missing},
        {"0/photo.jpg/x", Reach::missing, Reach::missing},
        {".", Reach::itself, Reach::unknown},
        {"0/inner", Reach::unknown, Reach::unknown},  // the file itself a link, even inside
        {"0/dangling", Reach::unknown, Reach::unknown},
        {"self", Reach::unknown, Reach::unknown},
        {"3/photo.jpg", Reach::unknown, Reach::unknown},  // an absolute link, even inside
        {"2/secret", Reach::unknown, Reach::unknown},     // through a link to outside
        {"0/out", Reach::unknown, Reach::unknown},        // the last component leads outside
        {"up/job/0/photo.jpg", Reach::unknown, Reach::unknown},
        {"../job/0/photo.jpg", Reach::unknown, Reach::unknown},
        {"/0/photo.jpg", Reach::unknown, Reach::unknown},
        {"", Reach::unknown, Reach::unknown},
        {std::string("0/photo.jpg\0", 12), Reach::unknown, Reach::unknown},
    };
    // Each case's reach, and whether openFile opened it exactly where reach found a file.
    const auto tryAll = [&](bool openat2) {
        // Mismatches are collected as text instead of being reported on the spot, so that the same
        // function can also run inside withoutOpenat2 and hand back its findings. An empty string
        // means that all cases matched.
        std::string found;
        const auto dir = files->openDirectory(job);
        for (const auto& c : cases) {
            const Reach reach = dir->reach(c.relative);
            bool opened = false;
            try {
                // A null result and a system_error both count as not opened.
                opened = dir->openFile(c.relative) != nullptr;
            } catch (const std::system_error&) {
            }
            if (reach != (openat2 ? c.reach : c.withoutOpenat2)) {
                found += c.relative + ": reach " + std::to_string(static_cast<int>(reach)) + "\n";
            }
            // This compares with the reach just measured and not with the table, so it checks that
            // the two methods agree with each other even when the table is not met.
            if (opened != (reach == Reach::regularFile)) {
                found += c.relative + ": openFile " + (opened ? "opened it\n" : "failed\n");
            }
        }
        return found;
    };
    EXPECT_EQ(tryAll(true), "");
    // The confinement starts at the opened directory. How the path got there does not matter, so
    // "up" may be followed on the way to it, although reach refuses it as part of a relative path.
    EXPECT_EQ(files->openDirectory(job / "up" / "job")->reach("0/photo.jpg"), Reach::regularFile);
    const auto without = testing::withoutOpenat2([&] { return tryAll(false); });
    // The checks with openat2 have run by now; just the second half is skipped. This also guards
    // the dereference below.
    if (!without) GTEST_SKIP() << "no seccomp filter can be set here to refuse openat2";
    EXPECT_EQ(*without, "");
}

TEST_F(SystemFileSystemTest, LeavesNoDescriptorOpen) {
    // Every descriptor is closed again, also behind a failure.
    const auto openDescriptors = [] {
        // The iterator opens a descriptor of its own and counts it, but does so in both counts, so
        // it cancels out.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = openDescriptors();
    writeFile(tmp / "a", "a");
    files->writeAtomically(tmp / "c", "c");
    files->readFile(tmp / "c", 1);
    {
        // The block ends the life of the handles before the descriptors are counted again.
        const auto top = files->openDirectory(tmp.path());
        top->list();
        top->reach("a");
        top->reach("missing");
        top->readFile("c", 1);
        top->createEmptyFile("d");
        top->removeFile("d");
        EXPECT_THROW(top->openDirectory("a"), std::system_error);
        // "." locks the directory itself. The lock is released at once, and its descriptor has to
        // go with it.
        top->tryLock(".").reset();
        {
            const auto copy = top->copyFile(tmp / "a", "b");
            // The failing calls come while their successful twins are still open, so a descriptor
            // leaked on an error path is not covered up by one being closed.
            EXPECT_THROW(top->copyFile(tmp / "a", "b"), std::system_error);
            const auto made = top->createDirectory("e");
            EXPECT_THROW(top->createDirectory("e"), std::system_error);
            const auto record = made->createFile("f", "f");
            EXPECT_THROW(made->createFile("f", "f"), std::system_error);
            files->syncAll({top.get(), copy.get(), made.get(), record.get()});
            std::vector<std::unique_ptr<FileSystem::Handle>> closing;
            closing.push_back(made->copyFile(tmp / "a", "g"));
            closing.push_back(made->createDirectory("h"));
            // Ownership of the handles in `closing` passes to the call, which closes them. Those
            // in the second list are flushed but still belong to the caller.
            files->syncAllAndClose(std::move(closing), {made.get(), top.get()});
            made->list();  // still open, as what was only flushed
        }
        // By now the inner block has closed the handles on "e" and its files.
        top->removeAll("e");
    }
    files->removeAll(tmp / "b");
    files->sync(tmp / "a");
    EXPECT_THROW(files->sync(tmp / "missing"), std::system_error);
    EXPECT_EQ(openDescriptors(), before);
}

// A chain of `depth` directories named "d" below `top`, made one level at a time since its path
// outgrows PATH_MAX; every tenth level also holds a file, and the deepest a link to `outside`.
void makeDeepTree(const fs::path& top, int depth, const fs::path& outside) {
    // The ASSERT macros return from this function alone, so after a failure here the calling test
    // still goes on.
    fs::create_directories(top);
    // One open directory serves as the starting point for the next level, so no path longer than
    // one name is ever passed to the kernel below this point.
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0777), 0) << level;
        // Files go in at levels 0, 10, 20 and so on, beside the next "d", 300 of them at a depth
        // of 3000. Removal thus meets directories with and without other entries.
        if (level % 10 == 0) {
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(file, 0);
            ::close(file);
        }
        // The next level is opened relative to the current one, which can be closed only
        // afterwards.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
    }
    ASSERT_EQ(::symlinkat(outside.c_str(), fd, "link"), 0);
    ::close(fd);
}

TEST_F(SystemFileSystemTest, RemoveAllHoldsAFewDescriptorsWhateverTheDepth) {
    writeFile(tmp / "outside" / "keep", "keep");
    // 3000 levels of "d/" make about 6000 characters, more than the 4096 of PATH_MAX on Linux, so
    // the removal cannot address the deepest entries by one full path.
    makeDeepTree(tmp / "deep", 3000, tmp / "outside");
    {
        // Keeping a descriptor open per level would take some 3000 here, so a removal that
        // descends that way fails under this limit. The block lifts the limit again before the
        // checks below open files.
        const DescriptorLimit limit(4);
        files->removeAll(tmp / "deep");
    }
    EXPECT_FALSE(present(tmp / "deep"));
    EXPECT_EQ(readFile(tmp / "outside" / "keep"), "keep");
}

TEST_F(SystemFileSystemTest, RemoveAllGetsByWithOneDescriptor) {
    writeFile(tmp / "outside" / "keep", "keep");
    writeFile(tmp / "job" / "0" / "a", "a");
    writeFile(tmp / "job" / "1" / "2" / "b", "b");
    writeFile(tmp / "job" / "job.json", "{}");
    fs::create_directories(tmp / "job" / "3");
    fs::create_directory_symlink(tmp / "outside", tmp / "job" / "1" / "link");
    fs::create_directories(tmp / "empty");
    {
        // With a single descriptor the removal cannot hold a parent open while it reads a child.
        // The tree has siblings at two levels, so it must also find its way back up to go on.
        const DescriptorLimit limit(1);
        files->removeAll(tmp / "job");
    }
    {
        // rmdir needs no descriptor, so an empty directory can be removed even when none can be
        // opened.
        const DescriptorLimit limit(0);
        files->removeAll(tmp / "empty");
    }
    EXPECT_FALSE(present(tmp / "job"));
    EXPECT_FALSE(present(tmp / "empty"));
    EXPECT_EQ(readFile(tmp / "outside" / "keep"), "keep");
}

TEST_F(SystemFileSystemTest, ADirectoryLockIsExclusiveUntilReleased) {
    fs::create_directories(tmp / "staging");
    auto held = files->lockDirectory(tmp / "staging");
    ASSERT_TRUE(held);
    // A lock held elsewhere is an ordinary answer, null, and not an exception. Errors such as a
    // link at the name still throw, as the last check shows.
    EXPECT_EQ(files->tryLockDirectory(tmp / "staging"), nullptr);
    // flock locks belong to the open file, so another thread is refused just as another process.
    std::thread([&] { EXPECT_EQ(files->tryLockDirectory(tmp / "staging"), nullptr); }).join();
    held.reset();
    // The returned lock is a temporary, so it is released again at the end of this statement.
    EXPECT_NE(files->tryLockDirectory(tmp / "staging"), nullptr);

    EXPECT_EQ(failure([&] { files->lockDirectory(tmp / "missing"); }).code(),
              std::errc::no_such_file_or_directory);
    fs::create_directory_symlink(tmp / "staging", tmp / "link.partial");
    EXPECT_THROW(files->tryLockDirectory(tmp / "link.partial"), std::system_error);
}

TEST_F(SystemFileSystemTest, ALockAwaitedOnADirectoryRemovedMeanwhileFails) {
    fs::create_directories(tmp / "staging");
    auto held = files->lockDirectory(tmp / "staging");
    // The waiting thread writes this variable and the test reads it after join(), which orders the
    // two accesses, so no atomic or mutex is needed.
    std::system_error waited(0, std::generic_category());
    std::thread waiter([&] { waited = failure([&] { files->lockDirectory(tmp / "staging"); }); });
    // The waiter may not have opened the directory yet; then it fails to open it instead.
    fs::remove(tmp / "staging");
    // Releasing the lock wakes a waiter that had already opened the directory. It then gets the
    // lock on a directory that no longer has a name and has to notice this, or it would believe it
    // holds a staging directory that is gone.
    held.reset();
    waiter.join();
    // Both orders of events must end in the same code, so the test does not depend on how far the
    // waiter got.
    EXPECT_EQ(waited.code(), std::errc::no_such_file_or_directory);
}

TEST_F(SystemFileSystemTest, WriteAtomicallyClearsTemporaryFilesOfCrashedWritersOnly) {
    // Temporary names consist of a dot, the target's name, 16 hexadecimal digits and ".tmp". These
    // two names fit the pattern for devices.json and differ just in whether someone holds a lock
    // on the file.
    const char* crashed = ".devices.json.0123456789abcdef.tmp";
    const char* live = ".devices.json.fedcba9876543210.tmp";
    // Each of these misses the pattern in one respect: no 16 hexadecimal digits, another target's
    // name, no leading dot. All must stay, as they may belong to something else.
    const char* others[] = {".devices.json.zz.tmp", ".job.json.0123456789abcdef.tmp",
                            "devices.json.0123456789abcdef.tmp"};
    for (const char* name : {crashed, live}) writeFile(tmp / name, "partial");
    for (const char* name : others) writeFile(tmp / name, "other");
    const int liveFd = ::open((tmp / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    // An exclusive lock marks the writer as alive. As flock belongs to the open file, the lock
    // counts against writeAtomically even though both run in the same process.
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    // One write to the same target does the clearing, so leftovers of a crash last until the file
    // is next written.
    files->writeAtomically(tmp / "devices.json", "[]");
    ::close(liveFd);

    EXPECT_FALSE(present(tmp / crashed));
    EXPECT_TRUE(present(tmp / live)) << "a live writer's file stays";
    for (const char* name : others) EXPECT_TRUE(present(tmp / name)) << name;
    EXPECT_EQ(readFile(tmp / "devices.json"), "[]");
}

}  // namespace
}  // namespace zuvo
