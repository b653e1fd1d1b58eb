// The flushes of a submission, seen at the level of system calls: the test runs itself under
// strace, submitting in the child, and reads which items were flushed before the publishing
// rename, and which clones were tried.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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

TEST(SubmitDurability, EveryCopyFolderAndRecordIsFlushedBeforeThePublishingRename) {
    if (const char* dir = std::getenv(childDirectory)) {
        // The traced child: one submission of three files.
        std::vector<fs::path> files;
        for (int i = 0; i < 3; ++i) files.push_back(fs::path(dir) / ("f" + std::to_string(i)));
        HandoffStore(fs::path(dir) / "root").submit(files, "d");
        return;
    }
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }

    testing::TempDir tmp;
    for (int i = 0; i < 3; ++i) {
        testing::writeFile(tmp / ("f" + std::to_string(i)), std::string(20000, 'a' + i));
    }
    const fs::path log = tmp / "trace";
    const std::string self = fs::read_symlink("/proc/self/exe");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv(childDirectory, tmp.path().c_str(), 1);
        // The leak checker cannot work under ptrace; other tests check the same submission.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        ::execlp("strace", "strace", "-f", "-qq", "-y", "-e",
                 "trace=fsync,fdatasync,rename,renameat2,ioctl", "-o", log.c_str(), self.c_str(),
                 "--gtest_filter=SubmitDurability.*", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the traced submission failed";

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

}  // namespace
}  // namespace zuvo
