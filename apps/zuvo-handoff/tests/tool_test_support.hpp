#pragma once

// Runs zuvo-handoff in-process over a fresh temporary store.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tool.hpp"
#include "zuvo/handoff/timestamp.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::cli::testing {

using zuvo::testing::readFile;
using zuvo::testing::setModified;
using zuvo::testing::TempDir;
using zuvo::testing::writeFile;

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// A temporary store at dir()/store (not created) and a fixed clock.
class ToolTest : public ::testing::Test {
  protected:
    const Timestamp now = *parseTimestamp("2024-05-01T12:00:00Z");

    std::filesystem::path dir() const { return temp_.path(); }
    std::filesystem::path store() const { return temp_.path() / "store"; }
    std::filesystem::path inbox() const { return store() / "inbox"; }

    // zuvo-handoff WORDS..., with `input` on standard input.
    RunResult runTool(std::vector<std::string> words, const std::string& input = "") const {
        std::istringstream in(input);
        std::ostringstream out, err;
        int status = run(words, in, out, err, [this] { return now; });
        return {status, out.str(), err.str()};
    }
    // zuvo-handoff --store <store> WORDS...
    RunResult runOnStore(std::vector<std::string> words, const std::string& input = "") const {
        words.insert(words.begin(), {"--store", store().native()});
        return runTool(std::move(words), input);
    }
    // Queues a text job and returns its id.
    std::string sendText(const std::string& to, const std::string& text) const {
        RunResult r = runOnStore({"send", "--to", to, "--text", text});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }

  private:
    TempDir temp_;
};

}  // namespace zuvo::cli::testing
