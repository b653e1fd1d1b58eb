// Runs the built program itself: arguments, standard streams and exit status pass through main.

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <string>

#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

struct ProcessResult {
    int status;
    std::string out;
};

// Runs `command` with the shell; standard error is dropped.
ProcessResult runProcess(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string quoted(const std::string& s) {
    std::string q = "'";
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
    EXPECT_EQ(sent.out.size(), 37u) << sent.out;
    EXPECT_EQ(lines(runProcess(tool + " take").out).size(), 1u);

    EXPECT_EQ(runProcess(tool + " bogus").status, 2);
    EXPECT_EQ(runProcess(tool + " send --to phone " + quoted(temp.path() / "none")).status, 1);
}

}  // namespace
}  // namespace zuvo::cli::testing
