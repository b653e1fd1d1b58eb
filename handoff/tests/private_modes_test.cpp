// The store's items are its owner's alone, whatever the umask: a job names its device and may
// hold a text, and the device list decides where jobs go.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::TempDir;
using Op = FaultyFileSystem::Op;

// The process's umask for as long as the value lives.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void makeFile(const fs::path& path, mode_t mode) {
    testing::writeFile(path, "content of " + path.filename().native());
    fs::permissions(path, static_cast<fs::perms>(mode));
}

class PrivateModes : public ::testing::TestWithParam<mode_t> {
  protected:
    TempDir dir;
    fs::path source = dir / "source";
};

TEST_P(PrivateModes, EverythingTheStoreMakesIsItsOwnersAlone) {
    makeFile(source / "run.sh", 0755);
    makeFile(source / "notes.txt", 0644);
    makeFile(source / "read-only.txt", 0444);
    makeFile(source / "shared.txt", 0666);
    const fs::path parent = dir / "data";
    const fs::path root = parent / "store";

    const ScopedUmask umask(GetParam());
    // The staging folder, looked at while the record is written into it.
    mode_t staging = 0;
    auto looking = std::make_shared<FaultyFileSystem>([&](Op op, const fs::path& p) {
        if (op == Op::createFile && p.parent_path().native().ends_with(".partial")) {
            staging = modeOf(p.parent_path());
        }
        return 0;
    });
    const HandoffStore store(root, looking);
    store.writeDevices({HandoffDevice("phone", "Phone", true, true)});
    const HandoffJob files = store.submit(
        {source / "run.sh", source / "notes.txt", source / "read-only.txt", source / "shared.txt"},
        "phone");
    const HandoffJob text = store.submit(std::string("a secret"), "phone");
    ASSERT_EQ(store.takePending().size(), 2u);

    const fs::path inbox = root / "inbox";
    EXPECT_EQ(modeOf(parent), 0700u) << "a parent that the store makes";
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(inbox), 0700u);
    EXPECT_EQ(modeOf(root / "devices.json"), 0600u);
    EXPECT_EQ(staging, 0700u);
    for (const auto& job : {files, text}) {
        EXPECT_EQ(modeOf(inbox / job.id), 0700u);
        EXPECT_EQ(modeOf(inbox / job.id / "job.json"), 0600u);
        // Written to when the claim is handed out: the owner's whatever the umask.
        EXPECT_EQ(modeOf(inbox / job.id / ".taken"), 0600u);
    }
    const mode_t copies[] = {0700, 0600, 0400, 0600};
    for (std::size_t i = 0; i < files.files.size(); ++i) {
        SCOPED_TRACE(files.files[i]);
        EXPECT_EQ(modeOf(inbox / files.id / std::to_string(i)), 0700u);
        EXPECT_EQ(modeOf(inbox / files.id / files.files[i]), copies[i]);
    }
}

// A umask of 000 would open everything to everyone; 022 lets others read the records; 0277
// would leave the owner unable to fill the folders.
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateModes, ::testing::Values(0000, 0022, 0277),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             return "umask0" + std::to_string(info.param >> 6) +
                                    std::to_string((info.param >> 3) & 7) +
                                    std::to_string(info.param & 7);
                         });

// A root or inbox that exists already was made by someone, the companion or the user, who chose
// its mode: it is kept. What the store puts into them is private all the same, and a device
// list that it replaces becomes so.
TEST(PrivateModesOfExistingFolders, AreKeptWhileWhatTheStoreAddsIsPrivate) {
    TempDir dir;
    const fs::path root = dir / "store";
    fs::create_directories(root / "inbox");
    fs::permissions(root, static_cast<fs::perms>(0755));
    fs::permissions(root / "inbox", static_cast<fs::perms>(0775));
    makeFile(root / "devices.json", 0644);

    const ScopedUmask umask(0);
    const HandoffStore store(root);
    store.writeDevices({});
    const HandoffJob job = store.submit(std::string("hi"), "phone");

    EXPECT_EQ(modeOf(root), 0755u);
    EXPECT_EQ(modeOf(root / "inbox"), 0775u);
    EXPECT_EQ(modeOf(root / "devices.json"), 0600u);
    EXPECT_EQ(modeOf(root / "inbox" / job.id), 0700u);
    EXPECT_EQ(modeOf(root / "inbox" / job.id / "job.json"), 0600u);
}

}  // namespace
}  // namespace zuvo
