// Sources the bash completion in a real bash and completes command lines with it.

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.hpp"

namespace zuvo::cli::testing {
namespace {

namespace fs = std::filesystem;

// Runs the completion function outside an interactive shell: a generated script fills in the
// variables bash would set and prints the reply array. The helpers for running and quoting shell
// commands also serve the zsh and fish tests derived from this class.
class CompletionTest : public ToolTest {
  protected:
    // The candidates that the bash completion offers for the last of `words`, one per line, as
    // bash would insert them.
    std::string complete(const std::vector<std::string>& words) const {
        // With "set -u", a completion that reads an unset variable fails the script, and with it
        // the exit status check in output().
        std::string script =
            "set -u\n"
            "source \"$ZUVO_COMPLETION\"\n"
            "COMP_WORDS=(zuvo-handoff";
        for (const auto& word : words) script += " " + shellQuoted(word);
        // The cursor is put on the last word: for {""} the array holds the tool's name and an
        // empty word, so the index is 1. printf runs its format once even without arguments, so no
        // candidates at all come out as a single "\n".
        script +=
            ")\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "_zuvo_handoff\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const fs::path file = dir() / "complete.sh";
        writeFile(file, script);
        // The user's startup files are kept out, so that only the sourced completion shapes the
        // result.
        return output("ZUVO_COMPLETION=" + shellQuoted(ZUVO_HANDOFF_COMPLETION) +
                      " bash --norc --noprofile " + shellQuoted(file.native()));
    }

    // What `command` prints, with the tool on the PATH; the command must succeed.
    static std::string output(const std::string& command) {
        // The PATH setting is a prefix of one simple command; `command` may begin with further
        // assignments, but a second command after a ";" or "|" would not get it. Error output is
        // merged in, so a shell's complaint shows up in the compared text.
        const std::string line =
            "PATH=" + shellQuoted(fs::path(ZUVO_HANDOFF_BINARY).parent_path().native() + ":") +
            "\"$PATH\" " + command + " 2>&1";
        FILE* pipe = ::popen(line.c_str(), "r");
        if (!pipe) throw std::runtime_error("popen failed");
        std::string out;
        char buffer[4096];
        // Reads to the end before pclose, which waits for the command: one that still had output
        // for a full pipe would otherwise never finish.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int status = ::pclose(pipe);
        // The exit code means something only after a normal exit, so that is tested first. The
        // text is returned even when this fails.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        return out;
    }

    static bool installed(const std::string& shell) {
        return std::system(("command -v " + shell + " >/dev/null").c_str()) == 0;
    }

    static std::string shellQuoted(const std::string& s) {
        std::string q = "'";
        // Nothing can be escaped within single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
};

TEST_F(CompletionTest, OffersCommandsAndEachCommandsOptions) {
    EXPECT_EQ(
        complete({""}),
        "devices\nsend\ntake\nclaimed\nrelease\nrenew\nexport\nfinish\npurge\nstatus\nhelp\n");
    EXPECT_EQ(complete({"st"}), "status\n");
    EXPECT_EQ(complete({"--"}), "--help\n--version\n--store\n--group\n");
    EXPECT_EQ(complete({"--store", store().native(), "take", "--"}),
              "--help\n--max\n--wait\n--timeout\n--consumer\n");
    EXPECT_EQ(complete({"send", "--to", "x", "-"}),
              "-h\n--help\n--to\n--text\n--files-from\n-0\n--null\n");
    EXPECT_EQ(complete({"devices", ""}), "set\n");
    EXPECT_EQ(complete({"help", "s"}), "send\nstatus\n");
    EXPECT_EQ(complete({"help", "devices", ""}), "set\n");
    EXPECT_EQ(complete({"help", "send", ""}), "\n") << "none";
}

TEST_F(CompletionTest, OffersTheDeviceIdsOfTheStoreNamedOnTheLine) {
    // The first device's name contains the text "id":"no", which a plain search for ids would
    // wrongly offer as a device. The third id holds an escaped quote, so reading up to the next
    // quote would cut it short.
    ASSERT_EQ(runOnStore({"devices", "set", "-"},
                         R"([{"id":"pixel-8","name":"\"id\":\"no\"","connected":true},)"
                         R"({"id":"my phone","name":"Phone","connected":false},)"
                         R"({"id":"tab\"let","name":"Tablet","connected":true}])")
                  .status,
              0);
    // Space and quote come back with a backslash, since bash puts a candidate on the command line
    // as it stands. The device that isn't connected is offered too.
    EXPECT_EQ(complete({"--store", store().native(), "send", "--to", ""}),
              "pixel-8\nmy\\ phone\ntab\\\"let\n");
    EXPECT_EQ(complete({"--store", store().native(), "send", "--to", "m"}), "my\\ phone\n");
    // Bash splits "--store=DIR" into "--store", "=", "DIR".
    EXPECT_EQ(complete({"--store", "=", store().native(), "send", "--to", "=", "p"}), "pixel-8\n");
}

TEST_F(CompletionTest, OffersTheJobsOfTheInboxToFinishAndRelease) {
    // The job is still pending, which is enough for finish; the ".partial" directory beside it
    // must not be offered.
    const std::string job = sendText("phone", "x");
    fs::create_directories(inbox() / "0123456789abcdef0123456789abcdef0123.partial");
    EXPECT_EQ(complete({"--store", store().native(), "finish", ""}), job + "\n");
    // Only a claimed job can be given back, renewed or exported.
    for (const std::string command : {"release", "renew", "export"}) {
        EXPECT_EQ(complete({"--store", store().native(), command, ""}), "\n") << command;
    }
    ASSERT_EQ(runOnStore({"take"}).status, 0);
    for (const std::string command : {"release", "renew", "export"}) {
        EXPECT_EQ(complete({"--store", store().native(), command, ""}), job + "\n") << command;
    }
    // Export's second word is the folder.
    fs::create_directories(dir() / "delivered");
    // The job before it is complete, so the last word is matched against directories rather than
    // inbox entries.
    EXPECT_EQ(complete({"--store", store().native(), "export", job, dir().native() + "/deliv"}),
              dir().native() + "/delivered\n");
}

// The zsh and fish completions, each in its own shell: the same candidates as the bash one.
class OtherShellTest : public CompletionTest {
  protected:
    // A store with devices whose ids need quoting, a pending job and a staging directory.
    void SetUp() override {
        // A failed assertion here ends the test before its body runs, so no shell is asked about a
        // store that wasn't filled.
        ASSERT_EQ(runOnStore({"devices", "set", "-"},
                             R"([{"id":"pixel-8","name":"\"id\":\"no\"","connected":true},)"
                             R"({"id":"my phone","name":"Phone","connected":false}])")
                      .status,
                  0);
        job_ = sendText("phone", "x");
        fs::create_directories(inbox() / "0123456789abcdef0123456789abcdef0123.partial");
    }

    // Each case: the command line up to the cursor, with `store` for the store's directory, and
    // the candidates, one per line, in any order.
    void expectCandidates(const std::function<std::string(const std::string&)>& candidates) {
        const std::string storeOption = "--store " + store().native();
        const std::pair<std::string, std::vector<std::string>> cases[] = {
            {"zuvo-handoff ",
             {"claimed", "devices", "export", "finish", "help", "purge", "release", "renew", "send",
              "status", "take"}},
            {"zuvo-handoff st", {"status"}},
            {"zuvo-handoff --", {"--group", "--help", "--store", "--version"}},
            {"zuvo-handoff take --", {"--consumer", "--help", "--max", "--timeout", "--wait"}},
            {"zuvo-handoff devices ", {"set"}},
            {"zuvo-handoff help s", {"send", "status"}},
            {"zuvo-handoff help devices ", {"set"}},
            {"zuvo-handoff " + storeOption + " send --to ", {"my phone", "pixel-8"}},
            {"zuvo-handoff " + storeOption + " send --to m", {"my phone"}},
            {"zuvo-handoff --store=" + store().native() + " send --to=p", {"pixel-8"}},
            {"zuvo-handoff " + storeOption + " finish ", {job_}},
            {"zuvo-handoff purge --", {"--help", "--now", "--older-than", "--taken-only"}},
            {"zuvo-handoff --store " + dir().native() + "/st", {"store"}},
        };
        // Copies each case, because the expected list is sorted in place while the table is const.
        for (auto [line, expected] : cases) {
            SCOPED_TRACE(line);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(sortedLines(candidates(line)), expected);
        }
    }

  private:
    // The lines of `text`, without duplicates, sorted.
    static std::vector<std::string> sortedLines(const std::string& text) {
        // Empty lines are dropped, so a shell that offers nothing yields an empty list. The set
        // sorts by the same string order as the expected lists.
        std::set<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) lines.insert(line);
        }
        return {lines.begin(), lines.end()};
    }

    std::string job_;
};

TEST_F(OtherShellTest, ZshOffersWhatBashOffers) {
    if (!installed("zsh")) GTEST_SKIP() << "zsh is not installed (scripts/setup installs it)";
    expectCandidates([](const std::string& line) {
        // The line goes over as a single quoted argument, which keeps the trailing space that
        // separates "devices " from "devices". Should zsh hang, timeout ends it after 60 seconds
        // with a failing status, which output() reports.
        return output("ZUVO_COMPLETION_DIR=" + shellQuoted(ZUVO_HANDOFF_COMPLETION_DIR) +
                      " timeout 60 zsh -f " + shellQuoted(ZUVO_HANDOFF_ZSH_COMPLETER) + " " +
                      shellQuoted(line));
    });
}

TEST_F(OtherShellTest, FishOffersWhatBashOffers) {
    if (!installed("fish")) GTEST_SKIP() << "fish is not installed (scripts/setup installs it)";
    expectCandidates([](const std::string& line) {
        // Candidates come as NAME<tab>DESCRIPTION; a directory ends with "/".
        std::string names;
        // Quoted twice, as two shells read it: the outer quotes carry the whole program through sh
        // to fish, the inner ones keep the path and the line one word each within fish.
        std::istringstream in(output(
            "fish --no-config -c " +
            shellQuoted("source " + shellQuoted(ZUVO_HANDOFF_COMPLETION_DIR "/zuvo-handoff.fish") +
                        "; complete --do-complete " + shellQuoted(line))));
        for (std::string candidate; std::getline(in, candidate);) {
            // Without a tab, find gives npos and the whole line is kept.
            candidate = candidate.substr(0, candidate.find('\t'));
            // The slash has to go before the cut below, or a path ending in "/store/" would leave
            // nothing. Then "--to=pixel-8" becomes "pixel-8" and the path becomes "store"; with
            // neither "=" nor "/", npos + 1 is 0 and the candidate stays whole.
            if (candidate.ends_with('/')) candidate.pop_back();
            names += candidate.substr(candidate.find_last_of("=/") + 1) + "\n";
        }
        return names;
    });
}

}  // namespace
}  // namespace zuvo::cli::testing
