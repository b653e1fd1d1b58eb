/*
 * Runs the real companion between two Syncthing instances and checks that queued jobs reach the
 * phone whole, once and under names it can hold. The fixture pairs the phone first; the tests then
 * submit through HandoffStore, start the background run and poll, because delivery happens in
 * other processes. An empty store is the sign that a delivery is over, and the first test is the
 * one that proves this sign can be relied on.
 */
#include <gtest/gtest.h>

#include "companion_process.hpp"
#include "desk_and_phone_test.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::companion::testing {
namespace {

using namespace std::chrono_literals;
using zuvo::testing::readFile;
using zuvo::testing::writeFile;

class Delivery : public DeskAndPhoneTest {
  protected:
    void SetUp() override {
        DeskAndPhoneTest::SetUp();
        // A skip in the base SetUp only returns from that function, so p_ is still null here when
        // Syncthing is not installed.
        if (IsSkipped()) return;
        const Result paired = p_->companion({"pair", "phone"});
        ASSERT_EQ(paired.status, 0) << paired.err;
    }

    HandoffStore store() const { return HandoffStore(p_->store()); }
    std::string phoneId() const { return p_->phone().deviceId(); }
    // Whether the phone holds `name` with `content` in the desk's folder.
    bool phoneHas(const std::string& name, const std::string& content) const {
        const auto folder = p_->phoneFolder();
        // Both conditions mean "not yet" to a caller that polls: the folder is empty until the
        // phone has accepted the desk's.
        if (folder.empty() || !std::filesystem::exists(folder / name)) return false;
        return readFile(folder / name) == content;
    }
    bool storeEmpty() const { return store().inspect().empty(); }
};

TEST_F(Delivery, AJobArrivesWholeOnThePhoneAndOnlyThenLeavesTheStore) {
    // 5 MiB, which Syncthing carries in many blocks, so a file that is only partly there is a real
    // possibility.
    const std::string content(5 << 20, 'p');
    writeFile(p_->directory() / "photo.jpg", content);
    store().submit({p_->directory() / "photo.jpg"}, phoneId());
    store().submit(std::string("Call me when you land"), phoneId());
    p_->startRun();
    // Whenever the store is seen empty, the phone has both already.
    bool sawEmpty = false;
    ASSERT_TRUE(eventually(
        [&] {
            // The store is read before the phone. The other way round, a file could arrive between
            // the two looks and fail the test wrongly.
            sawEmpty = storeEmpty();
            if (sawEmpty) {
                EXPECT_TRUE(phoneHas("photo.jpg", content));
                EXPECT_TRUE(phoneHas("Call me when you land.txt", "Call me when you land"));
            }
            return sawEmpty;
        },
        std::chrono::seconds(30)))
        << p_->runLog();

    // A name the folder holds already gets " (2)".
    writeFile(p_->directory() / "again" / "photo.jpg", "second");
    store().submit({p_->directory() / "again" / "photo.jpg"}, phoneId());
    ASSERT_TRUE(eventually([&] { return storeEmpty() && phoneHas("photo (2).jpg", "second"); }))
        << p_->runLog();
    EXPECT_TRUE(phoneHas("photo.jpg", content));
}

TEST_F(Delivery, AThousandQueuedJobsAllArriveOnceAndLeaveTheStore) {
    constexpr int jobs = 1000;
    for (int i = 0; i < jobs; ++i) {
        store().submit("note " + std::to_string(i), phoneId());
    }
    p_->startRun();
    ASSERT_TRUE(eventually([&] { return storeEmpty(); }, 120s)) << p_->runLog();
    // Each text once, under its own name: "note 7.txt" and no "note 7 (2).txt".
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(p_->phoneFolder())) {
        // Syncthing keeps entries of its own here, such as the .stfolder marker, which are no
        // deliveries.
        if (!entry.path().filename().native().starts_with(".st")) ++files;
    }
    // A job delivered twice would leave a numbered copy and make the count 1001.
    EXPECT_EQ(files, std::size_t(jobs));
    // Steps of 97 read eleven of the thousand files, from note 0 to note 970.
    for (int i = 0; i < jobs; i += 97) {
        EXPECT_TRUE(phoneHas("note " + std::to_string(i) + ".txt", "note " + std::to_string(i)));
    }
}

TEST_F(Delivery, OddNamesArriveAsSafeNamesThatSyncthingCarries) {
    struct Case {
        std::string sent;
        std::string delivered;
    };
    const std::vector<Case> cases = {
        {"with space.txt", "with space.txt"},
        {"new\nline.txt", "new line.txt"},       // no control character in a name
        {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},  // not UTF-8, which Syncthing skips
        {".hidden", "hidden"},                   // nothing Syncthing or a phone hides
        {std::string(251, 'n') + ".txt", std::string(251, 'n') + ".txt"},  // 255 bytes
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index is both directory and content, so a file delivered under another case's name
        // is noticed.
        const auto source = p_->directory() / "odd" / std::to_string(i) / cases[i].sent;
        writeFile(source, "case " + std::to_string(i));
        store().submit({source}, phoneId());
    }
    p_->startRun();
    ASSERT_TRUE(eventually([&] { return storeEmpty(); }, 30s)) << p_->runLog();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(phoneHas(cases[i].delivered, "case " + std::to_string(i))) << i;
    }
}

}  // namespace
}  // namespace zuvo::companion::testing
