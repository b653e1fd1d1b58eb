// A file that changes while it is sent: `send` is stopped before each of its file-system calls
// in turn (see support/stop_point.hpp) while the second of its two files is changed, and then
// goes on. It must queue a copy of that file as it was before the change or after it, whole,
// or fail with the sentence that says so and leave nothing behind; never a mixture, the old
// size around the new content, or a bare system error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>

#include "support/stop_point.hpp"
#include "support/store_check.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

using zuvo::testing::writeFile;

constexpr off_t mib = off_t{1} << 20;

struct Change {
    std::string name;
    std::string file;  // the name of the file that changes
    // Writes the file as it is before the change, and returns its content.
    std::string (*write)(const fs::path& path);
    // Changes it; returns its content afterwards.
    std::string (*change)(const fs::path& path);
    bool tellable;  // the copy can see the change: some points must refuse the file
};

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// 8 MiB holding data only in its first and its fifth mebibyte; the rest are holes.
std::string writeSparse(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("open " + path.native());
    std::string content(static_cast<std::size_t>(8 * mib), '\0');
    for (const off_t region : {off_t{0}, 4 * mib}) {
        for (off_t i = 0; i < 64 * 1024; ++i) {
            content[static_cast<std::size_t>(region + i)] = static_cast<char>('a' + i % 26);
        }
        if (::pwrite(fd, content.data() + region, 64 * 1024, region) != 64 * 1024) fail("pwrite");
    }
    if (::ftruncate(fd, 8 * mib) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) fail("ftruncate");
    return content;
}

std::string cutToNothing(const fs::path& path) {
    if (::truncate(path.c_str(), 0) != 0) fail("truncate");
    return "";
}

const std::string before = std::string(200000, 'o') + "ld";
const std::string after = std::string(200000, 'n') + "ew";

std::string writeBefore(const fs::path& path) {
    writeFile(path, before);
    return before;
}

// The same size, written where the old content was, dated a second later than it: a clock
// tick of the file system cannot hide it.
std::string rewriteInPlace(const fs::path& path) {
    struct stat st {};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) fail("open " + path.native());
    if (::pwrite(fd, after.data(), after.size(), 0) != static_cast<ssize_t>(after.size())) {
        fail("pwrite");
    }
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    if (::futimens(fd, times) != 0 || ::close(fd) != 0) fail("futimens");
    return after;
}

// A new file renamed over the old one, as editors save: the old one stays whole.
std::string replaceByRename(const fs::path& path) {
    writeFile(path.native() + ".new", after);
    fs::rename(path.native() + ".new", path);
    return after;
}

const Change changes[] = {
    {"sparse_cut_to_nothing", "sparse.bin", writeSparse, cutToNothing, true},
    {"rewritten_in_place", "report.pdf", writeBefore, rewriteInPlace, true},
    {"replaced_by_rename", "report.pdf", writeBefore, replaceByRename, false},
};

void PrintTo(const Change& change, std::ostream* os) {
    *os << change.name;
}

class ChangingSourceTest : public ::testing::TestWithParam<Change> {};

TEST_P(ChangingSourceTest, IsSentWholeAsItWasOrIsNowOrTheSendSaysItChanged) {
    const Change& change = GetParam();
    const std::string refusal =
        "zuvo-handoff: \u201c" + change.file + "\u201d changed while it was being copied\n";
    std::size_t refused = 0;
    std::mutex counting;

    const auto results = sweepStopPoints([&](long at) -> std::optional<PointResult> {
        PointResult result;
        result.point = "before call " + std::to_string(at);
        PointDir dir;
        const fs::path notes = dir.world / "src" / "notes.txt";
        const fs::path changing = dir.world / "src" / change.file;
        writeFile(notes, "notes");
        const std::string old = change.write(changing);
        std::string now = old;
        const fs::path store = dir.world / "store";
        const auto outcome =
            runStoppedAt(tool(store, {"send", "--to", "phone", notes.native(), changing.native()}),
                         at, [&] { now = change.change(changing); });
        if (!outcome) return std::nullopt;
        result.tampered = true;
        if (outcome->signal != 0 || outcome->err.find("Sanitizer") != std::string::npos) {
            result.problems.push_back("the send crashed: " + outcome->describe());
            return result;
        }

        std::set<std::string> entries;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(store / "inbox", ec)) {
            entries.insert(entry.path().filename().native());
        }
        if (outcome->exitCode != 0) {
            if (outcome->exitCode != 1 || outcome->err != refusal) {
                result.problems.push_back("a failure other than the change: " +
                                          outcome->describe());
            }
            for (const auto& name : entries) result.problems.push_back("left behind: " + name);
            const std::lock_guard lock(counting);
            ++refused;
            return result;
        }
        const std::string id = outcome->out.substr(0, 36);
        if (entries != std::set<std::string>{id}) {
            result.problems.push_back("the inbox does not hold just the job " + id);
            return result;
        }
        std::string record, first, second;
        const fs::path jobDir = store / "inbox" / id;
        if (!readWhole(jobDir / "job.json", record) ||
            !readWhole(jobDir / "0" / "notes.txt", first) ||
            !readWhole(jobDir / "1" / change.file, second)) {
            result.problems.push_back("the job is not whole");
            return result;
        }
        if (first != "notes") result.problems.push_back("the unchanged file's copy differs");
        if (second != old && second != now) {
            result.problems.push_back(
                "the copy is neither the file before the change nor after "
                "it (" +
                std::to_string(second.size()) + " bytes)");
        }
        return result;
    });

    ASSERT_GT(results.size(), 10u) << "the send was never stopped: is the shim loaded?";
    EXPECT_EQ(brokenPoints(results), 0u) << summary(results);
    if (change.tellable) {
        EXPECT_GT(refused, 0u) << "no point changed the file while it was being copied";
    } else {
        EXPECT_EQ(refused, 0u) << "the file that was opened never changed";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStop, ChangingSourceTest, ::testing::ValuesIn(changes),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace zuvo::integrity
