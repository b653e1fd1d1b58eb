#include "file_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/file_system.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

constexpr off_t mib = off_t{1} << 20;

// A file of `size` bytes that holds data only in `regions` (offset, length); the rest are holes.
void writeSparse(const fs::path& path, off_t size,
                 const std::vector<std::pair<off_t, off_t>>& regions) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (const auto& [offset, length] : regions) {
        std::string bytes(static_cast<std::size_t>(length), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((static_cast<std::uint64_t>(offset) + i) * 131 % 251 + 1);
        }
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
    }
    ASSERT_EQ(::fsync(fd), 0);  // so the file system has settled where the data lies
    ASSERT_EQ(::close(fd), 0);
}

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

off_t allocated(const fs::path& path) {
    return statOf(path).st_blocks * off_t{512};
}

// Whether `path` begins with a hole, as its file system tells.
bool beginsWithHole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t data = ::lseek(fd, 0, SEEK_DATA);
    ::close(fd);
    return data != 0;
}

// Copies through file_copy with the given strategies, as copyFile opens the two files.
file_copy::Outcome copyOf(const fs::path& from, const fs::path& to,
                          const file_copy::Strategies& strategies) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct stat opened {};
    EXPECT_EQ(::fstat(source, &opened), 0);
    const file_copy::Outcome outcome = file_copy::copyContents(source, target, opened, strategies);
    ::close(source);
    ::close(target);
    return outcome;
}

// The same, for a copy of a source that stays as it is: its errno.
int copyWith(const fs::path& from, const fs::path& to, const file_copy::Strategies& strategies) {
    const file_copy::Outcome outcome = copyOf(from, to, strategies);
    EXPECT_FALSE(outcome.sourceChanged) << from;
    return outcome.error;
}

struct SparseCase {
    const char* name;
    off_t size;
    std::vector<std::pair<off_t, off_t>> regions;
};

const SparseCase sparseCases[] = {
    {"DataBetweenHoles", 16 * mib, {{4 * mib, mib}, {10 * mib, 4096}}},
    {"EndsInAHole", 8 * mib, {{0, 2 * mib}}},
    {"EndsInData", 8 * mib, {{7 * mib, mib}}},
    {"AllHole", 12 * mib, {}},
    {"NoHoleAtAll", 3 * mib + 17, {{0, 3 * mib + 17}}},
    {"OddSizeEndingInAHole", 5 * mib + 3, {{mib, 100}}},
};

class SparseCopyTest : public ::testing::TestWithParam<SparseCase> {
  protected:
    TempDir tmp;
};

TEST_P(SparseCopyTest, CopiesOnlyTheDataAndKeepsTheHoles) {
    const auto& c = GetParam();
    const fs::path source = tmp / "source.bin";
    const fs::path copy = tmp / "copy.bin";
    writeSparse(source, c.size, c.regions);

    systemFileSystem()->openDirectory(tmp.path())->copyFile(source, "copy.bin");

    EXPECT_EQ(statOf(copy).st_size, c.size);
    EXPECT_TRUE(readFile(copy) == readFile(source)) << "content differs";
    EXPECT_LE(allocated(copy), allocated(source) + mib)
        << "source " << allocated(source) << " bytes allocated";
    if (beginsWithHole(source)) {
        EXPECT_TRUE(beginsWithHole(copy));
    }
}

TEST_P(SparseCopyTest, CopiesTheSameContentWhereHolesCannotBeFound) {
    const auto& c = GetParam();
    const fs::path source = tmp / "source.bin";
    writeSparse(source, c.size, c.regions);

    // A file system without SEEK_DATA, and one that answers nonsense.
    const file_copy::Seek refusing = [](int, off_t, int) -> off_t {
        errno = EINVAL;
        return -1;
    };
    EXPECT_EQ(copyWith(source, tmp / "no-seek.bin", {.clone = false, .seek = refusing}), 0);
    EXPECT_EQ(statOf(tmp / "no-seek.bin").st_size, c.size);
    EXPECT_TRUE(readFile(tmp / "no-seek.bin") == readFile(source)) << "content differs";

    // Without a clone, on the regions path itself.
    EXPECT_EQ(copyWith(source, tmp / "regions.bin", {.clone = false}), 0);
    EXPECT_TRUE(readFile(tmp / "regions.bin") == readFile(source)) << "content differs";
    EXPECT_LE(allocated(tmp / "regions.bin"), allocated(source) + mib);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SparseCopyTest, ::testing::ValuesIn(sparseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileCopyTest, AFileSmallerThanItsReportedSizeCopiesWhatItHolds) {
    // sysfs reports 4096 bytes for attributes that hold a few; the copy holds what reading finds.
    const fs::path attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (!fs::exists(attribute) || statOf(attribute).st_size <= 0) {
        GTEST_SKIP() << "no sysfs attribute to read";
    }
    TempDir tmp;
    const std::string content = readFile(attribute);
    EXPECT_EQ(copyWith(attribute, tmp / "copy", {}), 0);
    EXPECT_EQ(readFile(tmp / "copy"), content);
}

TEST(FileCopyTest, ASeekThatFailsMidwayIsReported) {
    TempDir tmp;
    writeSparse(tmp / "source.bin", 8 * mib, {{0, mib}, {4 * mib, mib}});
    static int calls;
    calls = 0;
    const file_copy::Seek failingLater = [](int fd, off_t offset, int whence) -> off_t {
        if (++calls > 2) {
            errno = EIO;
            return -1;
        }
        return ::lseek(fd, offset, whence);
    };
    EXPECT_EQ(
        copyWith(tmp / "source.bin", tmp / "copy.bin", {.clone = false, .seek = failingLater}),
        EIO);
}

// Asked before it starts and between pieces, on the regions path and on the sequential one, a
// copy that can be stopped stops as soon as it is told, short of the end.
TEST(FileCopyTest, AStoppableCopyAsksBetweenPiecesAndStopsWhenTold) {
    TempDir tmp;
    const off_t size = 2 * static_cast<off_t>(file_copy::stoppablePiece) + mib;  // three pieces
    writeSparse(tmp / "source.bin", size, {{0, size}});
    const file_copy::Seek refusing = [](int, off_t, int) -> off_t {
        errno = EINVAL;
        return -1;
    };
    const std::pair<const char*, file_copy::Seek> paths[] = {{"regions", ::lseek},
                                                             {"sequential", refusing}};
    for (const auto& [name, seek] : paths) {
        SCOPED_TRACE(name);
        int asked = 0;
        const fs::path whole = tmp / (std::string(name) + "-whole.bin");
        EXPECT_EQ(copyWith(tmp / "source.bin", whole,
                           {.clone = false,
                            .seek = seek,
                            .stopped =
                                [&] {
                                    ++asked;
                                    return false;
                                }}),
                  0);
        EXPECT_TRUE(readFile(whole) == readFile(tmp / "source.bin")) << "content differs";
        EXPECT_GE(asked, 4) << "once before it starts and once before each piece";

        asked = 0;
        const fs::path stopped = tmp / (std::string(name) + "-stopped.bin");
        EXPECT_EQ(copyWith(tmp / "source.bin", stopped,
                           {.clone = false, .seek = seek, .stopped = [&] { return ++asked == 3; }}),
                  ECANCELED);
        EXPECT_EQ(asked, 3) << "no piece after the stop";
        EXPECT_LT(statOf(stopped).st_size, size);
    }
}

TEST(FileCopyTest, AStopBeforeTheCopyCopiesNothing) {
    TempDir tmp;
    testing::writeFile(tmp / "source.bin", "content");
    EXPECT_EQ(copyWith(tmp / "source.bin", tmp / "copy.bin", {.stopped = [] { return true; }}),
              ECANCELED);
    EXPECT_EQ(statOf(tmp / "copy.bin").st_size, 0);
}

// The source changes just before one of the copy's seeks: a real change of the file, at a
// chosen point of the copy. Whatever the copy made of it (the old size around nothing, a seek
// past the new end), the change is told.
TEST(FileCopyTest, ASourceThatChangesDuringTheCopyIsTold) {
    struct Case {
        const char* name;
        int beforeSeek;  // the seek, counted from 1, before which the source changes
        void (*change)(int fd);
    };
    // A 16 MiB file with data in [0, 1 MiB) and [8 MiB, 9 MiB): seeks 1 and 2 find the first
    // region, 3 and 4 the second.
    const Case cases[] = {
        {"cut to nothing before a seek for data", 3,
         [](int fd) { ASSERT_EQ(::ftruncate(fd, 0), 0); }},
        {"cut to nothing before a seek for a hole", 4,
         [](int fd) { ASSERT_EQ(::ftruncate(fd, 0), 0); }},
        {"grown", 3, [](int fd) { ASSERT_EQ(::ftruncate(fd, 32 * mib), 0); }},
        {"rewritten in place at the same size", 2,
         [](int fd) {
             ASSERT_EQ(::pwrite(fd, "changed", 7, 0), 7);
             // Later than the clock's tick would tell.
             struct stat st {};
             ASSERT_EQ(::fstat(fd, &st), 0);
             const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
             ASSERT_EQ(::futimens(fd, times), 0);
         }},
    };
    static const Case* current;
    static int seeks;
    static int changer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        writeSparse(tmp / "source.bin", 16 * mib, {{0, mib}, {8 * mib, mib}});
        changer = ::open((tmp / "source.bin").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(changer, 0);
        current = &c;
        seeks = 0;
        const file_copy::Seek changing = [](int fd, off_t offset, int whence) -> off_t {
            if (++seeks == current->beforeSeek) current->change(changer);
            return ::lseek(fd, offset, whence);
        };
        const file_copy::Outcome outcome =
            copyOf(tmp / "source.bin", tmp / "copy.bin", {.clone = false, .seek = changing});
        ::close(changer);
        EXPECT_GE(seeks, c.beforeSeek) << "the change was made";
        EXPECT_TRUE(outcome.sourceChanged);
        EXPECT_TRUE(outcome.error == 0 || outcome.error == ENXIO) << outcome.error;
    }
}

}  // namespace
}  // namespace zuvo
