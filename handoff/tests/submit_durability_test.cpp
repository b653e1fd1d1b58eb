// The flushes of a submission, seen at the level of system calls: the test runs itself under
// strace, submitting in the child, and reads which items were flushed before the publishing
// rename, and which clones were tried.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* childDirectory = "ZUVO_TEST_TRACED_SUBMIT_DIR";

// "/a/b" from a line's "<fd></a/b>" after `call`; empty when the line has none.
std::string pathAfter(const std::string& line, const std::string& call) {
    const auto at = line.find(call);
    if (at == std::string::npos) return {};
    const auto open = line.find('<', at);
    const auto close = line.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return {};
    return line.substr(open + 1, close - open - 1);
}

// Runs this test program's test `name` as the traced child, under strace -y with `calls`, in a
// temporary folder whose three files f0, f1 and f2 it sends; the trace's path, or empty when
// strace cannot trace here.
fs::path traceChild(const testing::TempDir& tmp, const std::string& name, const char* calls) {
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) return {};
    for (int i = 0; i < 3; ++i) {
        testing::writeFile(tmp / ("f" + std::to_string(i)), std::string(20000, 'a' + i));
    }
    const fs::path log = tmp / "trace";
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string filter = "--gtest_filter=SubmitDurability." + name;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::setenv(childDirectory, tmp.path().c_str(), 1);
        // The leak checker cannot work under ptrace; other tests check the same submission.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        ::execlp("strace", "strace", "-f", "-qq", "-y", "-e", calls, "-o", log.c_str(),
                 self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the traced submission failed");
    }
    return log;
}

// The files of the traced child.
std::vector<fs::path> childFiles(const char* dir) {
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) files.push_back(fs::path(dir) / ("f" + std::to_string(i)));
    return files;
}

TEST(SubmitDurability, EveryCopyFolderAndRecordIsFlushedBeforeThePublishingRename) {
    if (const char* dir = std::getenv(childDirectory)) {
        // The traced child: one submission of three files.
        HandoffStore(fs::path(dir) / "root").submit(childFiles(dir), "d");
        return;
    }
    testing::TempDir tmp;
    const fs::path log =
        traceChild(tmp, "EveryCopyFolderAndRecordIsFlushedBeforeThePublishingRename",
                   "trace=fsync,fdatasync,rename,renameat2,ioctl");
    if (log.empty()) GTEST_SKIP() << "strace is missing or cannot trace here";

    // Flushed paths, up to the rename of the staging folder to the job's name. A file flushed
    // and then renamed into place counts under its new name.
    std::set<std::string> flushed;
    std::string staging;
    std::vector<std::string> clones;  // each clone tried, with its outcome
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("FICLONE") != std::string::npos) clones.push_back(line);
        if (line.find("rename") != std::string::npos) {
            // Each name, joined to the directory that it is relative to where there is one, as
            // -y shows descriptors' paths: with links resolved.
            static const std::regex name("(?:\\d+<([^>]*)>, )?\"([^\"]*)\"");
            std::vector<std::string> quoted;
            for (auto it = std::sregex_iterator(line.begin(), line.end(), name);
                 it != std::sregex_iterator() && quoted.size() < 2; ++it) {
                quoted.push_back(fs::weakly_canonical(fs::path((*it)[1].str()) / (*it)[2].str()));
            }
            if (quoted.size() < 2) continue;
            if (quoted[0].ends_with(".partial")) {
                staging = quoted[0];
                break;
            }
            if (flushed.count(quoted[0])) flushed.insert(quoted[1]);
        }
        for (const char* call : {"fsync(", "fdatasync("}) {
            if (auto path = pathAfter(line, call); !path.empty()) flushed.insert(path);
        }
    }
    ASSERT_FALSE(staging.empty()) << "no publishing rename in the trace";
    const fs::path stagingDir = staging;
    std::vector<fs::path> expected{stagingDir, stagingDir / "job.json"};
    for (int i = 0; i < 3; ++i) {
        const fs::path folder = stagingDir / std::to_string(i);
        expected.push_back(folder);
        expected.push_back(folder / ("f" + std::to_string(i)));
    }
    for (const auto& path : expected) {
        EXPECT_TRUE(flushed.count(path.native())) << path << " is not flushed before publishing";
    }
    // A file system that refuses a clone is asked for none again in the same send.
    ASSERT_FALSE(clones.empty());
    if (clones.front().find("= -1") != std::string::npos) {
        EXPECT_EQ(clones.size(), 1u) << clones.back();
    } else {
        EXPECT_EQ(clones.size(), 3u);
    }
}

// A send to three devices: before the first job is published, every job's folder, record and
// numbered folders are flushed, and so is each copy, after the last link to it was made.
TEST(SubmitDurability, EveryJobOfASendToSeveralDevicesIsFlushedBeforeAnyIsPublished) {
    if (const char* dir = std::getenv(childDirectory)) {
        const SubmitReport report =
            HandoffStore(fs::path(dir) / "root").submit(childFiles(dir), {"a", "b", "c"});
        if (report.failure) std::rethrow_exception(report.failure);
        return;
    }
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to link through";
    testing::TempDir tmp;
    const fs::path log =
        traceChild(tmp, "EveryJobOfASendToSeveralDevicesIsFlushedBeforeAnyIsPublished",
                   "trace=fsync,fdatasync,rename,renameat2,linkat");
    if (log.empty()) GTEST_SKIP() << "strace is missing or cannot trace here";

    std::vector<std::string> flushed;  // in order, up to the first publishing rename
    std::vector<std::string> linked;   // the staging folders that got links
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("rename") != std::string::npos && line.find(".partial") != std::string::npos)
            break;
        if (line.starts_with("linkat(") || line.find(" linkat(") != std::string::npos) {
            linked.push_back(line);
            flushed.push_back("link");  // marks where it came
        }
        for (const char* call : {"fsync(", "fdatasync("}) {
            if (auto path = pathAfter(line, call); !path.empty()) flushed.push_back(path);
        }
    }
    EXPECT_EQ(linked.size(), 6u);  // three files into two more jobs
    const auto lastLink = std::find(flushed.rbegin(), flushed.rend(), "link").base();
    std::set<std::string> flushedAfterLinks(lastLink, flushed.end());
    std::set<std::string> stagings;
    for (const auto& path : flushed) {
        if (path.ends_with(".partial")) stagings.insert(path);
    }
    ASSERT_EQ(stagings.size(), 3u);
    std::size_t copies = 0;
    for (const auto& staging : stagings) {
        EXPECT_TRUE(flushedAfterLinks.count(staging + "/job.json")) << staging;
        for (int i = 0; i < 3; ++i) {
            const std::string folder = staging + "/" + std::to_string(i);
            EXPECT_TRUE(flushedAfterLinks.count(folder)) << folder;
            copies += flushedAfterLinks.count(folder + "/f" + std::to_string(i));
        }
    }
    // The copies are the first job's, flushed once each after the links.
    EXPECT_EQ(copies, 3u);
}

}  // namespace
}  // namespace zuvo
