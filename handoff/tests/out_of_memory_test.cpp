// takePending when memory runs out at any allocation from the making of a claim marker on: a job
// whose marker was made is returned, so that no claim is left with nobody holding the job. The
// allocator of this test program fails one allocation on request, on the calling thread only;
// sanitizer builds keep their own allocator and leave this test out. (Decoding a record is left
// out: the JSON library's destructors allocate, and end the program when that fails.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace {

// Allocations left before the one that fails; negative: none fails.
thread_local long allocationsLeft = -1;
thread_local bool failed = false;

}  // namespace

void* operator new(std::size_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        failed = true;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) --allocationsLeft;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zuvo {
namespace {

namespace fs = std::filesystem;

TEST(OutOfMemory, TakePendingReturnsEveryJobItMarked) {
    const testing::TempDir tmp;
    const fs::path inbox = tmp / "inbox";
    const std::vector<std::string> names = {"a", "b", "c"};
    for (const auto& name : names) {
        testing::writeFile(inbox / name / "job.json",
                           R"({"id":")" + name +
                               R"(","deviceId":"d","createdAt":"2024-05-01T12:00:00Z",)"
                               R"("files":["0/x"]})");
        testing::writeFile(inbox / name / "0" / "x", "x");
    }
    long failAt = 0;
    // Armed as each marker is about to be made, disarmed as the next record is read.
    auto faulty = std::make_shared<testing::FaultyFileSystem>([&](auto op, const fs::path&) {
        if (op == testing::FaultyFileSystem::Op::link) allocationsLeft = failAt;
        if (op == testing::FaultyFileSystem::Op::readFile) allocationsLeft = -1;
        return 0;
    });
    const HandoffStore store(tmp.path(), faulty);
    bool completed = false;
    for (; failAt < 1000 && !completed; ++failAt) {
        SCOPED_TRACE(failAt);
        failed = false;
        std::vector<TakenJob> taken = store.takePending();
        allocationsLeft = -1;
        completed = !failed;

        std::set<std::string> returned;
        for (const auto& job : taken) returned.insert(job.name);
        for (const auto& name : names) {
            if (fs::exists(inbox / name / ".taken")) {
                EXPECT_TRUE(returned.count(name)) << name << " is marked but was not returned";
                fs::remove(inbox / name / ".taken");
            }
        }
    }
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace zuvo
