#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "companion_process.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"
#include "zuvo/testing/process_liveness.hpp"

namespace zuvo::companion::testing {
namespace {

using namespace std::chrono_literals;
using zuvo::testing::readFile;
using zuvo::testing::writeFile;

// The contents of the regular files in `folder` (Syncthing's own entries aside), by content:
// how many files hold each.
std::map<std::string, int> contents(const std::filesystem::path& folder) {
    std::map<std::string, int> found;
    if (folder.empty()) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().native();
        if (name.starts_with(".st") || !entry.is_regular_file()) continue;
        ++found[readFile(entry.path())];
    }
    return found;
}

TEST(CompanionCrash, KilledAtManyPointsOverABacklogEachFileArrivesOnce) {
    if (const std::string why = zuvo::testing::whyAbandonedClaimsCannotBeJudged(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (!syncthingProgram()) {
        GTEST_SKIP() << "syncthing is not installed";
    }
    DeskAndPhone p;
    ASSERT_EQ(p.companion({"pair", "phone"}).status, 0);
    const HandoffStore store(p.store());
    // Many jobs under few names, so that most deliveries need a numbered name, which a
    // redelivery would number again.
    constexpr int jobs = 60;
    for (int i = 0; i < jobs; ++i) {
        const auto file = p.directory() / "sources" / std::to_string(i) /
                          ("photo" + std::to_string(i % 3) + ".jpg");
        writeFile(file, "content " + std::to_string(i));
        store.submit({file}, p.phone().deviceId());
    }
    // No job left, pending or claimed. A finish cut short may leave its withdrawn folder, which
    // is no job, for purge.
    const auto jobsLeft = [&] {
        const auto entries = store.inspect();
        return std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.state != InboxEntry::State::staging;
        });
    };
    const auto left = [&] {
        std::string text;
        for (const auto& entry : store.inspect()) {
            text += entry.name + " " + std::to_string(static_cast<int>(entry.state)) + "\n";
        }
        return text;
    };
    // Killed sooner and later in its run, each time started again, until the store is empty.
    int rounds = 0;
    for (; rounds < 16 && jobsLeft() > 0; ++rounds) {
        p.startRun();
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 25 * (rounds % 12)));
        p.killRun();
    }
    p.startRun();
    ASSERT_TRUE(eventually([&] { return jobsLeft() == 0; }, 30s))
        << p.runLog() << left() << p.companion({"status"}).out;
    // Each content once on the phone, and nothing else.
    ASSERT_TRUE(eventually([&] { return contents(p.phoneFolder()).size() == jobs; }, 30s));
    const auto onPhone = contents(p.phoneFolder());
    for (int i = 0; i < jobs; ++i) {
        const auto found = onPhone.find("content " + std::to_string(i));
        ASSERT_NE(found, onPhone.end()) << i;
        EXPECT_EQ(found->second, 1) << i;
    }
    EXPECT_EQ(contents(p.home() / "Zuvo" / "phone"), onPhone);
    EXPECT_EQ(p.stopRun(), 0);
    EXPECT_GE(rounds, 3) << "the backlog went before the companion was killed often";
}

TEST(CompanionJournal, AJournalThatCannotBeWrittenIsSaidOnceAndTheDeliveryWaitsForIt) {
    if (!syncthingProgram()) {
        GTEST_SKIP() << "syncthing is not installed";
    }
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    DeskAndPhone p;
    p.desk().waitConnected(p.phone());
    ASSERT_EQ(p.companion({"pair", "phone"}).status, 0);
    const HandoffStore store(p.store());
    writeFile(p.directory() / "photo.jpg", "jpeg");
    store.submit({p.directory() / "photo.jpg"}, p.phone().deviceId());
    // Only the journal flushes with fdatasync: its second and third flush (the names of the
    // job's files, and the step's end) find the disk full.
    const auto log = p.directory() / "run.log";
    // The leak check of a sanitizer build can't run under ptrace.
    std::vector<std::string> environment = p.environment();
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const pid_t run = spawnProcess(
        {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync", "-e",
         "inject=fdatasync:error=ENOSPC:when=2..3", ZUVO_COMPANION_BINARY, "--store",
         p.store().native(), "--syncthing-home", p.desk().home().native(), "run", "--no-notify"},
        environment, log, log, false);
    const auto said = [&](const std::string& text) {
        const std::string written = readFile(log);
        std::size_t count = 0;
        for (auto at = written.find(text); at != std::string::npos;
             at = written.find(text, at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return said("No space left on device") > 0; }, 10s))
        << readFile(log);
    // Once it can be written again, the job goes on, and the problem was said once.
    EXPECT_TRUE(eventually([&] { return store.inspect().empty(); }, 30s)) << readFile(log);
    EXPECT_EQ(readFile(p.phoneFolder() / "photo.jpg"), "jpeg");
    EXPECT_EQ(said("No space left on device"), 1u) << readFile(log);
    EXPECT_EQ(said("The journal can be written again"), 1u) << readFile(log);
    ::kill(-run, SIGTERM);
    int status = 0;
    ::waitpid(run, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(log);
}

}  // namespace
}  // namespace zuvo::companion::testing
