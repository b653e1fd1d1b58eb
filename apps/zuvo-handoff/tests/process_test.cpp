// Runs the built program itself: arguments, standard streams and exit status pass through main.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;

// The exit status is -1 when the shell didn't end by exiting, so it can't be mistaken for a status
// of the tool.
struct ProcessResult {
    int status;
    std::string out;
};

// Runs `command` with the shell; standard error is dropped.
ProcessResult runProcess(const std::string& command) {
    // The redirection is added as text, so in a pipeline or list it binds to the last command
    // only.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    char buffer[4096];
    // Reads to the end of the output before pclose: closing earlier could stop a command that is
    // still writing.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(ProcessTest, TheProgramRunsTheTool) {
    TempDir temp;
    const std::string tool = quoted(ZUVO_HANDOFF_BINARY) + " --store " + quoted(temp.path());

    ProcessResult set = runProcess("echo '[]' | " + tool + " devices set -");
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(runProcess(tool + " devices").out, "[]\n");

    ProcessResult sent = runProcess(tool + " send --to phone --text 'hello there'");
    EXPECT_EQ(sent.status, 0);
    // An id of 36 characters and its newline.
    EXPECT_EQ(sent.out.size(), 37u) << sent.out;
    EXPECT_EQ(lines(runProcess(tool + " take").out).size(), 1u);

    // Status 2 answers words the tool doesn't know; a well-formed command that fails, here on a
    // file that doesn't exist, gives 1.
    EXPECT_EQ(runProcess(tool + " bogus").status, 2);
    EXPECT_EQ(runProcess(tool + " send --to phone " + quoted(temp.path() / "none")).status, 1);
}

TEST(ProcessTest, VersionAndHelpSuitManualPageTools) {
    ProcessResult version = runProcess(quoted(ZUVO_HANDOFF_BINARY) + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zuvo-handoff " ZUVO_VERSION "\n");
    ProcessResult help = runProcess(quoted(ZUVO_HANDOFF_BINARY) + " --help");
    EXPECT_EQ(help.status, 0);
    // With position 0, rfind looks at the start alone, so this is a prefix check.
    EXPECT_EQ(help.out.rfind("Usage: zuvo-handoff ", 0), 0u) << help.out;
    // Without the cast, a byte from 0x80 up would be negative where char is signed, and would
    // pass.
    for (char c : help.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "ASCII only";
}

TEST(ProcessTest, AWaitingTakeGetsAJobSentByAnotherProcess) {
    TempDir temp;
    const std::string tool = quoted(ZUVO_HANDOFF_BINARY) + " --store " + quoted(temp.path());
    // popen returns without waiting, so the send below may come before or after the take starts to
    // wait; either order must deliver the job. The timeout bounds how long a missed job holds up
    // the test.
    FILE* waiting = ::popen((tool + " take --wait --timeout 300").c_str(), "r");
    ASSERT_NE(waiting, nullptr);
    ProcessResult sent = runProcess(tool + " send --to phone --text hello");
    ASSERT_EQ(sent.status, 0);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, waiting)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(waiting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(lines(out).size(), 1u) << out;
    // The first 36 characters leave out the newline after the id.
    EXPECT_EQ(nlohmann::json::parse(lines(out)[0])["job"]["id"], sent.out.substr(0, 36));
}

// Runs `command` with the shell; standard output and error together.
ProcessResult runProcessWithErrors(const std::string& command) {
    // The inner redirection wins over the one runProcess adds outside the braces, so the errors of
    // the last command in `command` are kept.
    return runProcess("{ " + command + " 2>&1; }");
}

// What the system refuses is told with the system's reason. The fixtures grant nothing to
// anyone, their owner included, which stops every user but root: as root the tool runs as the
// user nobody, through setpriv.
TEST(ProcessTest, AFileThatMayNotBeReadIsRefusedWithTheSystemsReason) {
    std::string asUser;
    TempDir temp;
    const fs::path store = temp.path() / "store";
    fs::create_directories(store);
    if (::geteuid() == 0) {
        if (runProcess("command -v setpriv").status != 0) {
            GTEST_SKIP() << "running as root, and setpriv (util-linux) is missing to run as "
                            "another user, whom permissions stop";
        }
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
        // The tool runs as this user and must be able to make its inbox in the store, which root
        // has just created.
        ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
        // That user also has to pass through the temporary folder to reach the store and the
        // fixtures; execute permission allows this without letting it list the folder.
        fs::permissions(temp.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    writeFile(temp.path() / "locked" / "file.txt", "in a folder that cannot be entered");
    writeFile(temp.path() / "secret.txt", "unreadable");
    writeFile(temp.path() / "list.txt", (temp.path() / "secret.txt").native());
    // Permissions go only after all three are written, since a user other than root couldn't write
    // into them afterwards. For "locked" it is the folder that is closed, not the file in it.
    for (const char* name : {"locked", "secret.txt", "list.txt"}) {
        fs::permissions(temp.path() / name, fs::perms::none);
    }
    // Entered again on the way out, so that its owner can remove the folder.
    const struct Unlock {
        fs::path folder;
        // Locals are destroyed in reverse order, so this runs before the destructor of `temp`. The
        // error_code overload keeps a failure from throwing out of a destructor.
        ~Unlock() {
            std::error_code ec;
            fs::permissions(folder, fs::perms::owner_all, ec);
        }
    } unlock{temp.path() / "locked"};
    const std::string tool = asUser + quoted(ZUVO_HANDOFF_BINARY) + " --store " + quoted(store);

    const std::pair<std::string, std::string> cases[] = {
        {"send --to phone " + quoted(temp.path() / "locked" / "file.txt"),
         "zuvo-handoff: Couldn't copy \u201cfile.txt\u201d: Permission denied\n"},
        {"send --to phone " + quoted(temp.path() / "secret.txt"),
         "zuvo-handoff: Couldn't copy \u201csecret.txt\u201d: Permission denied\n"},
        {"send --to phone --files-from " + quoted(temp.path() / "list.txt"),
         "zuvo-handoff: Couldn't read \u201c" + (temp.path() / "list.txt").native() +
             "\u201d: Permission denied\n"},
    };
    for (const auto& [words, message] : cases) {
        SCOPED_TRACE(words);
        const ProcessResult sent = runProcessWithErrors(tool + " " + words);
        EXPECT_EQ(sent.status, 1);
        // Both streams are compared as one, so the message must be all that the tool prints.
        EXPECT_EQ(sent.out, message);
    }
    std::error_code ec;
    // For a missing inbox is_empty sets `ec` and returns false; the second half accepts that case.
    EXPECT_TRUE(fs::is_empty(store / "inbox", ec) || !fs::exists(store / "inbox"))
        << "nothing is queued";
}

// Within a low limit of open files, a take over thousands of jobs takes each of them once and
// succeeds: running short of descriptors skips no job.
TEST(ProcessTest, ATakeWithFewDescriptorsTakesEveryJobOnce) {
    TempDir temp;
    constexpr int jobs = 2000;
    for (int i = 0; i < jobs; ++i) {
        // Starting at 10000 gives every number five digits, so the order of the names is that of
        // the numbers, from job-10000 to job-11999.
        const std::string id = "job-" + std::to_string(10000 + i);
        const fs::path dir = temp.path() / "inbox" / id;
        writeFile(dir / "0" / "photo.jpg", "jpeg");
        writeFile(dir / "job.json", nlohmann::json{{"id", id},
                                                   {"deviceId", "phone"},
                                                   {"createdAt", "2024-05-01T12:00:00Z"},
                                                   {"files", {"0/photo.jpg"}}}
                                        .dump());
    }
    const std::string tool = quoted(ZUVO_HANDOFF_BINARY) + " --store " + quoted(temp.path());
    for (const int limit : {64, 128}) {
        SCOPED_TRACE(limit);
        // The limit is set in the shell that popen starts and passes to the tool from there; the
        // test process keeps its own.
        const ProcessResult taken =
            runProcessWithErrors("ulimit -n " + std::to_string(limit) + " && " + tool + " take");
        EXPECT_EQ(taken.status, 0) << taken.out.substr(0, 500);
        // Each once, and in the order of their names, however the lines of a batch were made.
        std::vector<std::string> names;
        // Errors of the tool are mixed into this output, so a warning about a skipped job would
        // make parse throw and fail the test.
        for (const auto& line : lines(taken.out)) {
            names.push_back(nlohmann::json::parse(line)["name"].get<std::string>());
        }
        EXPECT_EQ(names.size(), std::size_t{jobs});
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        // 2000 lines with 2000 different names: none is missing and none came twice.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), std::size_t{jobs});
        for (int i = 0; i < jobs; ++i) {
            const std::string id = "job-" + std::to_string(10000 + i);
            // Gives each job back, so that the next limit starts with all of them pending.
            fs::remove(temp.path() / "inbox" / id / ".taken");
        }
    }
}

// Runs the tool with `words` and standard output on `fd`; returns the wait status.
int runWithOutput(const std::vector<std::string>& words, int fd) {
    std::vector<std::string> arguments = {ZUVO_HANDOFF_BINARY};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which must not change or go away before
    // the spawn.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so the exception is built
    // from the returned value.
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The raw status lets the caller tell an exit from a death by signal.
    return status;
}

TEST(ProcessTest, TakeIntoAClosedPipeOrAFullDiskFailsWithoutDying) {
    TempDir temp;
    const std::string tool = quoted(ZUVO_HANDOFF_BINARY) + " --store " + quoted(temp.path());
    ASSERT_EQ(runProcess(tool + " send --to phone --text one").status, 0);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);  // the reader has gone
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. The
    // read end is closed before the spawn, because a copy inherited by the child would count as a
    // reader.
    const int closedPipe = runWithOutput({"--store", temp.path(), "take"}, pipeEnds[1]);
    ::close(pipeEnds[1]);
    // WIFEXITED is false after a death by signal, so only an ordinary exit with status 1 passes.
    EXPECT_TRUE(WIFEXITED(closedPipe) && WEXITSTATUS(closedPipe) == 1) << closedPipe;

    ASSERT_EQ(runProcess(tool + " send --to phone --text two").status, 0);
    // Linux fails every write to this device with "no space left", as a full disk would.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int fullDisk = runWithOutput({"--store", temp.path(), "take"}, full);
    ::close(full);
    EXPECT_TRUE(WIFEXITED(fullDisk) && WEXITSTATUS(fullDisk) == 1) << fullDisk;

    // Neither lost a job: both are still there to be taken.
    EXPECT_EQ(lines(runProcess(tool + " take").out).size(), 2u);
}

}  // namespace
}  // namespace zuvo::cli::testing
