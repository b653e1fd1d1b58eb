// Programs that share one output: many sends writing their ids into one pipe, as a script that
// runs them in parallel collects them.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/store_check.hpp"
#include "support/syscall_trace.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

namespace fs = std::filesystem;

// Starts 100 sends side by side with the pipe as their standard output, collects the bytes in a
// thread, and then cuts them at line breaks: each piece must name a job directory in the inbox.
TEST(SharedOutputTest, ParallelSendsIntoOnePipeWriteWholeLines) {
    const zuvo::testing::TempDir dir;
    const fs::path store = dir.path() / "store";
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string read;
    std::thread reader([&] {
        char buffer[4096];
        // A read gives 0 only when no write end is open any more, so this process must close its
        // own after the last start, or join() would wait forever. The string belongs to the thread
        // until that join.
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, n);
    });
    constexpr int sends = 100;
    std::vector<std::unique_ptr<Process>> running;
    for (int i = 0; i < sends; ++i) {
        Command command = tool(store, {"send", "--to", "phone", "--text", std::to_string(i)});
        command.descriptors = {{ends[1], 1}};
        running.push_back(std::make_unique<Process>(command));
    }
    ::close(ends[1]);
    for (auto& send : running) EXPECT_TRUE(send->wait().succeeded());
    reader.join();
    ::close(ends[0]);

    std::set<std::string> ids;
    for (std::size_t at = 0; at < read.size();) {
        const std::size_t end = read.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        const std::string line = read.substr(at, end - at);
        EXPECT_EQ(line.size(), 36u) << "lines glued or cut: " << line;
        EXPECT_TRUE(fs::is_directory(store / "inbox" / line)) << line;
        ids.insert(line);
        // An id fills bytes 0 to 35 and its line break is byte 36, so the second line starts at
        // 37.
        at = end + 1;
    }
    // A lost line, or two sends giving the same id, shows here as fewer than 100.
    EXPECT_EQ(ids.size(), std::size_t(sends));
}

// The property the test above samples, at the system-call level: each send's line is one write.
TEST(SharedOutputTest, ASendWritesItsLineInOneCall) {
    if (!straceProgram())
        GTEST_SKIP() << "strace is missing, or may not trace here (scripts/setup installs it)";
    const zuvo::testing::TempDir dir;
    const TracedRun traced =
        runTraced(tool(dir.path() / "store", {"send", "--to", "phone", "--text", "hi"}), {},
                  dir.path() / "trace", "write,writev");
    ASSERT_TRUE(traced.outcome.succeeded()) << traced.outcome.describe();
    std::vector<SyscallRecord> written;
    for (const auto& call : traced.trace) {
        // The `<` after the number keeps descriptors such as 11 out.
        if (!call.args.empty() && call.args[0].starts_with("1<")) written.push_back(call);
    }
    ASSERT_EQ(written.size(), 1u) << written.back().line;
    // 36 characters of id and the line break; the call's own result has to be the same 37.
    EXPECT_EQ(traced.outcome.out.size(), 37u);
    EXPECT_EQ(written.front().value(), 37) << written.front().line;
}

}  // namespace
}  // namespace zuvo::integrity
