/*
 * Runs the companion against two Syncthing instances, a desk and a phone, and checks what becomes
 * of jobs that can't be delivered at once because the receiver isn't paired, isn't known or is
 * off. The tests put jobs into the store themselves, start the companion and then poll what it
 * leaves behind: the state of the store's entries, its log, the output of its status command, or
 * the notifications it sends. The fixture connects desk and phone before a test begins and stops a
 * companion that is still running afterwards.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "companion_process.hpp"
#include "desk_and_phone_test.hpp"
#include "fake_notification_server.hpp"
#include "private_session_bus.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::companion::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zuvo::testing::readFile;
using zuvo::testing::writeFile;

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class Waiting : public DeskAndPhoneTest {
  protected:
    void SetUp() override {
        DeskAndPhoneTest::SetUp();
        // A skip in the base only returns from the base's own SetUp; this one has to leave by
        // itself before it uses `p_`, which may then be empty.
        if (IsSkipped()) return;
        p_->desk().waitConnected(p_->phone());
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early with the companion still running. A test that has
        // stopped it already doesn't stop it again.
        if (p_ && p_->runRunning()) p_->stopRun();
    }
    HandoffStore store() const { return HandoffStore(p_->store()); }
    std::size_t entries(InboxEntry::State state) const {
        const auto all = store().inspect();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.state == state; }));
    }
    // The command prints one JSON object per line, so the output as a whole isn't JSON; the lines
    // are parsed singly and gathered in an array. A line that doesn't parse throws and so fails
    // the test.
    json status() const {
        const Result result = p_->companion({"status", "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        json lines = json::array();
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }
};

TEST_F(Waiting, JobsForADeviceNotPairedOrUnknownStayAreNamedAndSaidOnce) {
    auto& p = *p_;
    writeFile(p.directory() / "a.txt", "for the phone");
    store().submit({p.directory() / "a.txt"}, p.phone().deviceId());
    store().submit(std::string("for the tablet"), "TABLET-0000000");
    store().submit(std::string("again for the tablet"), "TABLET-0000000");
    p.startRun();
    // All three jobs get claimed, though none of them can be delivered yet.
    ASSERT_TRUE(eventually([&] { return entries(InboxEntry::State::taken) == 3; }, 5s))
        << p.runLog();
    // Gives the companion time to look at the jobs again: the claims must hold, and the log lines
    // counted below must not repeat.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(entries(InboxEntry::State::taken), 3u);

    json lines = status();
    // Two lines for three jobs, as the status is given by device: one job for the phone, two for
    // the tablet. Their order isn't relied on.
    ASSERT_EQ(lines.size(), 2u) << lines.dump();
    if (lines[0]["id"] != p.phone().deviceId()) std::swap(lines[0], lines[1]);
    EXPECT_EQ(lines[0]["id"], p.phone().deviceId());
    EXPECT_EQ(lines[0]["known"], true);
    EXPECT_EQ(lines[0]["paired"], false);
    EXPECT_EQ(lines[0]["waiting"], 1);
    EXPECT_EQ(lines[1]["id"], "TABLET-0000000");
    EXPECT_EQ(lines[1]["known"], false);
    EXPECT_EQ(lines[1]["waiting"], 2);
    // Once for each device, however many of its jobs wait and however often they are looked at,
    // saying which of the two it is.
    EXPECT_EQ(occurrences(p.runLog(), "“phone” wait in the store: the device isn't paired"), 1u)
        << p.runLog();
    EXPECT_EQ(occurrences(p.runLog(),
                          "“TABLET-0000000” wait in the store: Syncthing has no "
                          "device of that id"),
              1u)
        << p.runLog();

    // Paired, the phone gets its file; the tablet's jobs go on waiting, and are given back when
    // the companion stops, so that none is left claimed.
    ASSERT_EQ(p.companion({"pair", "phone"}).status, 0);
    ASSERT_TRUE(eventually([&] { return entries(InboxEntry::State::taken) == 2; }, 20s))
        << p.runLog();
    ASSERT_EQ(p.stopRun(), 0);
    EXPECT_EQ(entries(InboxEntry::State::pending), 2u);
    EXPECT_EQ(entries(InboxEntry::State::taken), 0u);
}

TEST_F(Waiting, APhoneThatIsOffGetsItsFilesWhenItIsBackAndNotBefore) {
    auto& p = *p_;
    ASSERT_EQ(p.companion({"pair", "phone"}).status, 0);
    // The phone has to have its folder before it is stopped, as it can't accept one while it is
    // off.
    ASSERT_TRUE(eventually([&] { return !p.phoneFolder().empty(); }));
    p.phone().stop();
    writeFile(p.directory() / "report.pdf", std::string(100000, 'r'));
    store().submit({p.directory() / "report.pdf"}, p.phone().deviceId());
    p.startRun();
    // In the desk's folder, not on the phone, and the job claimed until it is.
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(p.home() / "Zuvo" / "phone" / "report.pdf");
    })) << p.runLog();
    // A companion that took the copy in the desk's folder for a delivery would have finished the
    // job by now.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(entries(InboxEntry::State::taken), 1u);
    EXPECT_EQ(status()[0]["inFlight"], 1);

    p.phone().start();
    // The job's entry goes only when the job is done, so an empty store means that the phone's
    // copy can be compared without more waiting.
    ASSERT_TRUE(eventually([&] { return store().inspect().empty(); }, 30s)) << p.runLog();
    EXPECT_EQ(readFile(p.phoneFolder() / "report.pdf"), std::string(100000, 'r'));
}

TEST_F(Waiting, TheSenderIsToldWhatArrivedAndWhatCannot) {
    if (const auto reason = zuvo::testing::PrivateSessionBus::unavailableReason();
        !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    auto& p = *p_;
    zuvo::testing::PrivateSessionBus bus;
    zuvo::testing::FakeNotificationServer server(bus.address());
    ASSERT_EQ(p.companion({"pair", "phone"}).status, 0);
    writeFile(p.directory() / "photo.jpg", "jpeg");
    store().submit({p.directory() / "photo.jpg"}, p.phone().deviceId());
    store().submit(std::string("lost"), "TABLET-0000000");
    p.startRun(bus.address());
    ASSERT_TRUE(server.waitFor(2)) << p.runLog();
    ASSERT_TRUE(eventually([&] { return server.received().size() >= 2; }, 20s));
    std::vector<std::string> summaries;
    // The two messages may come in either order and among others, so each is looked for in all the
    // summaries.
    for (const auto& n : server.received()) summaries.push_back(n.summary);
    EXPECT_NE(std::find(summaries.begin(), summaries.end(), "photo.jpg arrived on phone"),
              summaries.end());
    EXPECT_NE(std::find(summaries.begin(), summaries.end(), "Couldn't send to TABLET-0000000"),
              summaries.end());
}

}  // namespace
}  // namespace zuvo::companion::testing
