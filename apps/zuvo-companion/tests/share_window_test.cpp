#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "companion_process.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::companion::testing {
namespace {

using namespace std::chrono_literals;

// The whole way: the real share window on a virtual X server, Return on its favourite, and
// the file on the phone through zuvo-companion run and Syncthing.
TEST(ShareWindowToPhone, AFileSentFromTheShareWindowArrivesOnThePhone) {
    if (!syncthingProgram()) {
        GTEST_SKIP() << "syncthing is not installed";
    }
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/xauth"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    DeskAndPhone p;
    // The store where the window finds it: the group container below the data directory.
    p.useStore(*platform::containerIn(p.home() / "data", platform::defaultAppGroupIdentifier()));
    p.desk().waitConnected(p.phone());
    ASSERT_EQ(p.companion({"pair", "phone", "--favorite"}).status, 0);
    p.startRun();
    zuvo::testing::writeFile(p.directory() / "hello.txt", "hello from the desk");

    const std::string script =
        "zuvo-share \"$1\" & "
        "window=$(xdotool search --sync --onlyvisible --name '^Send with Zuvo$' | head -n 1); "
        "xdotool windowfocus --sync \"$window\" key Return; wait $!";
    std::vector<std::string> environment = p.environment();
    environment.push_back(
        "PATH=" + std::filesystem::path(ZUVO_SHARE_BINARY).parent_path().native() +
        ":/usr/bin:/bin");
    // The window's own leaks are checked by its tests; under a sanitizer, libdbus (Qt's bridge
    // to the X server's session) leaves an allocation of its own at exit.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const auto log = p.directory() / "window.log";
    const pid_t pid =
        spawnProcess({"/usr/bin/timeout", "120", "/usr/bin/xvfb-run", "--auto-servernum", "/bin/sh",
                      "-c", script, "sh", (p.directory() / "hello.txt").native()},
                     environment, log, log, false);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << zuvo::testing::readFile(log);

    ASSERT_TRUE(eventually([&] { return HandoffStore(p.store()).inspect().empty(); }, 30s))
        << p.runLog();
    EXPECT_EQ(zuvo::testing::readFile(p.phoneFolder() / "hello.txt"), "hello from the desk");
    EXPECT_EQ(p.stopRun(), 0);
}

}  // namespace
}  // namespace zuvo::companion::testing
