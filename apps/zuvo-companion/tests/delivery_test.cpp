#include <gtest/gtest.h>

#include "companion_process.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::companion::testing {
namespace {

using zuvo::testing::readFile;
using zuvo::testing::writeFile;

class Delivery : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!syncthingProgram()) {
            GTEST_SKIP() << "syncthing is not installed";
        }
        p_ = std::make_unique<DeskAndPhone>();
        const Result paired = p_->companion({"pair", "phone"});
        ASSERT_EQ(paired.status, 0) << paired.err;
    }
    void TearDown() override {
        if (p_ && p_->runRunning()) {
            EXPECT_EQ(p_->stopRun(), 0) << p_->runLog();
        }
    }

    HandoffStore store() const { return HandoffStore(p_->store()); }
    std::string phoneId() const { return p_->phone().deviceId(); }
    // Whether the phone holds `name` with `content` in the desk's folder.
    bool phoneHas(const std::string& name, const std::string& content) const {
        const auto folder = p_->phoneFolder();
        if (folder.empty() || !std::filesystem::exists(folder / name)) return false;
        return readFile(folder / name) == content;
    }
    bool storeEmpty() const { return store().inspect().empty(); }

    std::unique_ptr<DeskAndPhone> p_;
};

TEST_F(Delivery, AJobArrivesWholeOnThePhoneAndOnlyThenLeavesTheStore) {
    const std::string content(5 << 20, 'p');
    writeFile(p_->directory() / "photo.jpg", content);
    store().submit({p_->directory() / "photo.jpg"}, phoneId());
    store().submit(std::string("Call me when you land"), phoneId());
    p_->startRun();
    // Whenever the store is seen empty, the phone has both already.
    bool sawEmpty = false;
    ASSERT_TRUE(eventually(
        [&] {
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

}  // namespace
}  // namespace zuvo::companion::testing
