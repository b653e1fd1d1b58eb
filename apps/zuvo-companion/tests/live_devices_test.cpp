/*
 * Checks the device list that a running companion keeps in the store while Syncthing changes
 * around it. Each test changes something from outside, through a Syncthing instance, its settings
 * or a companion command, and polls the list until it agrees. Messages are counted in the run's
 * log after a pause, so that one repeated at each retry would show.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include "companion_process.hpp"
#include "desk_and_phone_test.hpp"

#include "zuvo/handoff/store.hpp"

namespace zuvo::companion::testing {
namespace {

using namespace std::chrono_literals;

class LiveDevices : public DeskAndPhoneTest {
  protected:
    void SetUp() override {
        DeskAndPhoneTest::SetUp();
        if (IsSkipped()) return;
        // Connecting comes first, so that the two seconds the tests allow measure the companion
        // and not Syncthing's first connection.
        p_->desk().waitConnected(p_->phone());
        ASSERT_EQ(p_->companion({"pair", "phone"}).status, 0);
        p_->startRun();
    }
    // Whether the store's list is exactly the phone, named `name`, connected as said.
    bool listed(const std::string& name, bool connected) const {
        const auto devices = HandoffStore(p_->store()).readDevices();
        // The size is tested first, which keeps devices[0] in range; a second device makes the
        // answer false too.
        return devices.size() == 1 && devices[0].id == p_->phone().deviceId() &&
               devices[0].name == name && devices[0].connected == connected;
    }
    std::size_t said(const std::string& text) const {
        // Each run appends to the same log, so a count includes what was said before a restart.
        const std::string log = p_->runLog();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_F(LiveDevices, TheListFollowsConnectionsRenamesAndPairingWithinTwoSeconds) {
    auto& p = *p_;
    ASSERT_TRUE(eventually([&] { return listed("phone", true); }, 2s)) << p.runLog();

    p.phone().stop();
    EXPECT_TRUE(eventually([&] { return listed("phone", false); }, 2s));
    p.phone().start();
    // Syncthing's own time to reconnect is waited out here and does not count against the limit on
    // the next line.
    p.desk().waitConnected(p.phone());
    EXPECT_TRUE(eventually([&] { return listed("phone", true); }, 2s));

    // The name is changed in the desk's configuration; the phone itself goes on under its old one.
    p.desk().rest("PATCH", "/rest/config/devices/" + p.phone().deviceId(), R"({"name":"Pixel 8"})");
    EXPECT_TRUE(eventually([&] { return listed("Pixel 8", true); }, 2s));

    ASSERT_EQ(p.companion({"unpair", "Pixel 8"}).status, 0);
    EXPECT_TRUE(eventually([&] { return HandoffStore(p.store()).readDevices().empty(); }, 2s));
    ASSERT_EQ(p.companion({"pair", "Pixel 8", "--favorite"}).status, 0);
    EXPECT_TRUE(eventually(
        [&] {
            const auto devices = HandoffStore(p.store()).readDevices();
            return listed("Pixel 8", true) && devices[0].favorite;
        },
        2s));
}

TEST_F(LiveDevices, ASyncthingThatGoesAwayIsSaidOnceAndFollowedAgainWhenBack) {
    auto& p = *p_;
    ASSERT_TRUE(eventually([&] { return listed("phone", true); }, 2s)) << p.runLog();
    p.desk().kill();
    EXPECT_TRUE(eventually([&] { return listed("phone", false); }, 2s)) << p.runLog();
    // Retried with backoff, said once.
    std::this_thread::sleep_for(3s);
    // The prefix <4> is the syslog level for warnings, and counting it too leaves out the same
    // words at another level.
    EXPECT_EQ(said("<4>Syncthing isn't answering"), 1u) << p.runLog();
    p.desk().start();
    const auto back = std::chrono::steady_clock::now();
    p.desk().waitConnected(p.phone());
    EXPECT_TRUE(eventually([&] { return listed("phone", true); }, 2s));
    // The clock starts once the desk's REST interface answers, so this bounds the phone's
    // reconnection and whatever backoff the companion has reached.
    EXPECT_LT(std::chrono::steady_clock::now() - back, 20s);
    EXPECT_EQ(said("Syncthing answers again"), 1u) << p.runLog();

    EXPECT_EQ(p.runLog().find(p.desk().apiKey()), std::string::npos);
}

TEST_F(LiveDevices, AKeyThatSyncthingRefusesIsSaidOnceAndTheDevicesAreNotConnected) {
    auto& p = *p_;
    ASSERT_TRUE(eventually([&] { return listed("phone", true); }, 2s)) << p.runLog();
    ASSERT_EQ(p.stopRun(), 0);
    // This changes the file only. The desk's Syncthing still runs with its old key and refuses the
    // one the companion now reads.
    p.desk().writeApiKey("a-key-it-does-not-take");
    p.startRun();
    ASSERT_TRUE(eventually([&] { return said("refused the API key") == 1; }, 5s)) << p.runLog();
    // The phone is in fact still connected to the desk, but the companion can no longer ask, and
    // lists it as not connected.
    EXPECT_TRUE(eventually([&] { return listed("phone", false); }, 2s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(said("refused the API key"), 1u) << p.runLog();
    EXPECT_EQ(p.runLog().find("a-key-it-does-not-take"), std::string::npos);
    // Set right, it is read again at the next try.
    p.desk().writeApiKey(p.desk().apiKey());
    EXPECT_TRUE(eventually([&] { return listed("phone", true); }, 3s)) << p.runLog();
}

}  // namespace
}  // namespace zuvo::companion::testing
