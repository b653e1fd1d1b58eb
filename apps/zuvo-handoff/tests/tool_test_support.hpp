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

namespace zuvo::cli::testing {

// A new, empty directory, removed with everything in it when the value goes away.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zuvo-cli-XXXXXX").native();
        if (!::mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.native());
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.native());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the item's own modification date (a link's own when it is one).
inline void setModified(const std::filesystem::path& p, Timestamp t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::system_error(errno, std::generic_category(), "utimensat " + p.native());
    }
}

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
