// Sources the bash completion in a real bash and completes command lines with it.

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;

class CompletionTest : public ToolTest {
  protected:
    // The candidates that the completion offers for the last of `words`, one per line, as bash
    // would insert them.
    std::string complete(const std::vector<std::string>& words) const {
        std::string script =
            "set -u\n"
            "source \"$ZUVO_COMPLETION\"\n"
            "COMP_WORDS=(zuvo-handoff";
        for (const auto& word : words) script += " " + shellQuoted(word);
        script +=
            ")\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "_zuvo_handoff\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const fs::path file = dir() / "complete.sh";
        writeFile(file, script);
        const std::string command =
            "PATH=" + shellQuoted(fs::path(ZUVO_HANDOFF_BINARY).parent_path().native() + ":") +
            "\"$PATH\" ZUVO_COMPLETION=" + shellQuoted(ZUVO_HANDOFF_COMPLETION) +
            " bash --norc --noprofile " + shellQuoted(file.native()) + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("popen failed");
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        return out;
    }

    static std::string shellQuoted(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
};

TEST_F(CompletionTest, OffersCommandsAndEachCommandsOptions) {
    EXPECT_EQ(complete({""}), "devices\nsend\ntake\nrelease\nfinish\npurge\nstatus\n");
    EXPECT_EQ(complete({"st"}), "status\n");
    EXPECT_EQ(complete({"--"}), "--help\n--version\n--store\n--group\n");
    EXPECT_EQ(complete({"--store", store().native(), "take", "--"}),
              "--help\n--max\n--wait\n--timeout\n");
    EXPECT_EQ(complete({"send", "--to", "x", "-"}),
              "-h\n--help\n--to\n--text\n--files-from\n-0\n--null\n");
    EXPECT_EQ(complete({"devices", ""}), "set\n");
}

TEST_F(CompletionTest, OffersTheDeviceIdsOfTheStoreNamedOnTheLine) {
    ASSERT_EQ(runOnStore({"devices", "set", "-"},
                         R"([{"id":"pixel-8","name":"\"id\":\"no\"","connected":true},)"
                         R"({"id":"my phone","name":"Phone","connected":false},)"
                         R"({"id":"tab\"let","name":"Tablet","connected":true}])")
                  .status,
              0);
    EXPECT_EQ(complete({"--store", store().native(), "send", "--to", ""}),
              "pixel-8\nmy\\ phone\ntab\\\"let\n");
    EXPECT_EQ(complete({"--store", store().native(), "send", "--to", "m"}), "my\\ phone\n");
    // Bash splits "--store=DIR" into "--store", "=", "DIR".
    EXPECT_EQ(complete({"--store", "=", store().native(), "send", "--to", "=", "p"}), "pixel-8\n");
}

TEST_F(CompletionTest, OffersTheJobsOfTheInboxToFinishAndRelease) {
    const std::string job = sendText("phone", "x");
    fs::create_directories(inbox() / "0123456789abcdef0123456789abcdef0123.partial");
    EXPECT_EQ(complete({"--store", store().native(), "finish", ""}), job + "\n");
    // Only a claimed job can be given back.
    EXPECT_EQ(complete({"--store", store().native(), "release", ""}), "\n");
    ASSERT_EQ(runOnStore({"take"}).status, 0);
    EXPECT_EQ(complete({"--store", store().native(), "release", ""}), job + "\n");
}

}  // namespace
}  // namespace zuvo::cli::testing
