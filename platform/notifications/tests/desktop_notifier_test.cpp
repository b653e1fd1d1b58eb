/*
 * Runs the notifier against a bus daemon started for the test and a fake server that records what
 * it receives. The tests compare the recorded fields and returned ids with what was sent, then
 * cover the ways in which no answer comes, the choice of bus from the environment, and use from
 * several threads. The fixture makes a new bus for each test, so names and ids do not carry over
 * from one to the next.
 */
#include "zuvo/platform/notifications/desktop_notifier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "fake_notification_server.hpp"
#include "private_session_bus.hpp"
#include "zuvo/testing/environment.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zuvo::testing::FakeNotificationServer;
using zuvo::testing::PrivateSessionBus;

// Holds the bus in an optional because it may be created only once the daemon is known to be
// there. A skip in SetUp() leaves it empty, and the test body, which would dereference it through
// address(), is then not run.
class DesktopNotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = PrivateSessionBus::unavailableReason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        bus_.emplace();
    }
    const std::string& address() const { return bus_->address(); }

    std::optional<PrivateSessionBus> bus_;
};

// Leaves the timeout absent, which has to arrive as -1.
DesktopNotification sample() {
    return {.summary = "Sent",
            .body = "The files are on their way to Pixel 8.",
            .appName = "Zuvo share",
            .icon = "document-send",
            .desktopEntry = "zuvo-share",
            .expireTimeout = std::nullopt};
}

TEST_F(DesktopNotifierTest, ServerGetsEveryFieldAndTheIdComesBack) {
    FakeNotificationServer server(address());
    const DesktopNotifier notifier(address());
    // The fake server's ids are its running count of notifications, so three calls in a row give
    // 1, 2 and 3, although each comes over a connection of its own.
    EXPECT_EQ(notifier.notify(sample()), 1u);
    auto second = sample();
    second.icon.clear();
    second.desktopEntry.clear();
    second.expireTimeout = 0ms;
    EXPECT_EQ(notifier.notify(second), 2u);
    second.expireTimeout = 8s;
    EXPECT_EQ(notifier.notify(second), 3u);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].appName, "Zuvo share");
    EXPECT_EQ(received[0].replacesId, 0u);
    EXPECT_EQ(received[0].icon, "document-send");
    EXPECT_EQ(received[0].summary, "Sent");
    EXPECT_EQ(received[0].body, "The files are on their way to Pixel 8.");
    EXPECT_THAT(received[0].actions, IsEmpty());
    EXPECT_EQ(received[0].desktopEntry, "zuvo-share");
    EXPECT_EQ(received[0].expireTimeout, -1);  // the server's choice
    EXPECT_EQ(received[1].icon, "");
    EXPECT_EQ(received[1].desktopEntry, "");
    EXPECT_EQ(received[1].expireTimeout, 0);  // until dismissed
    EXPECT_EQ(received[2].expireTimeout, 8000);
}

// A body is plain text: escaped for a server that reads markup in it, as it is for one that
// doesn't. The summary never holds markup.
TEST_F(DesktopNotifierTest, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
    struct Case {
        bool markup;
        std::string expected;
    };
    for (const auto& [markup, expected] : {Case{true, "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;’s phone"},
                                           Case{false, "<b>Tom & Jerry</b>’s phone"}}) {
        SCOPED_TRACE(markup ? "body-markup" : "plain body");
        // Lives for one pass: its destructor closes the connection, which gives up the service
        // name, so that the next pass can claim it on the same bus.
        FakeNotificationServer server(address(), {.bodyMarkup = markup});
        auto notification = sample();
        notification.summary = "A & B";
        notification.body = "<b>Tom & Jerry</b>’s phone";
        EXPECT_TRUE(DesktopNotifier(address()).notify(notification));
        ASSERT_EQ(server.received().size(), 1u);
        EXPECT_EQ(server.received()[0].body, expected);
        EXPECT_EQ(server.received()[0].summary, "A & B");
    }
}

// A socket that accepts connections and never speaks: the connection is abandoned at the
// call's timeout, not at the bus library's own (25 s).
class SilentSocket {
  public:
    // Nothing calls accept(): the kernel completes connections from the listen backlog, so a
    // client connects and then waits for a handshake that does not come.
    explicit SilentSocket(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        // The structure starts zeroed and its last byte is left alone, so the path stays
        // terminated even when it is cut short.
        std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(fd_, 8) != 0) {
            throw std::runtime_error("cannot listen on " + path.native());
        }
    }
    ~SilentSocket() { ::close(fd_); }

  private:
    int fd_ = -1;
};

TEST_F(DesktopNotifierTest, NothingIsShownWhereNoServerAnswers) {
    const zuvo::testing::TempDir dir;
    const SilentSocket silent(dir / "silent");
    // A server that takes the call and never answers.
    PrivateSessionBus holdingBus;
    FakeNotificationServer holding(holdingBus.address(), {.holdReplies = true});

    // The first two fail while connecting. On the bus without a server the daemon itself answers
    // GetCapabilities with an error, so that case need not use up its time. The last two run until
    // the 200 ms are over, one in the handshake and one in Notify.
    const struct {
        const char* what;
        std::string address;
    } cases[] = {
        {"no bus at the address", "unix:path=" + (dir / "none").native()},
        {"not an address", "carrier-pigeon:coop=1"},
        {"a bus with no notification server", address()},
        {"a socket that never answers", "unix:path=" + (dir / "silent").native()},
        {"a server that never answers", holdingBus.address()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DesktopNotifier(c.address, 200ms).notify(sample()), std::nullopt);
    }
    // The holding server still answers GetCapabilities and withholds just the reply to Notify. One
    // recorded notification therefore shows that the last case got past the first call and gave up
    // in the second.
    EXPECT_TRUE(holding.waitFor(1));
}

TEST_F(DesktopNotifierTest, TheEnvironmentNamesTheBus) {
    FakeNotificationServer server(address());
    {
        const zuvo::testing::ScopedVariable session("DBUS_SESSION_BUS_ADDRESS", address());
        EXPECT_EQ(DesktopNotifier().notify(sample()), 1u);
    }
    const zuvo::testing::TempDir runtime;
    const zuvo::testing::ScopedVariable noSession("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // With no session address set, the runtime directory is tried: first absent, then a fresh
    // directory with no bus socket in it.
    for (const std::optional<std::string>& runtimeDir :
         {std::optional<std::string>(), std::optional(runtime.path().native())}) {
        SCOPED_TRACE(runtimeDir ? "an XDG_RUNTIME_DIR without a bus" : "no XDG_RUNTIME_DIR");
        const zuvo::testing::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtimeDir);
        EXPECT_EQ(DesktopNotifier().notify(sample()), std::nullopt);
    }
    // Still the one from the first block, so neither later attempt reached this server by another
    // way.
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(DesktopNotifierTest, ThreadsNotifyAtOnce) {
    FakeNotificationServer server(address());
    // Far above the default, so that eight calls at once on a busy machine do not run out of time.
    const DesktopNotifier notifier(address(), 10s);
    std::vector<std::thread> threads;
    std::vector<std::optional<std::uint32_t>> ids(8);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Each thread writes its own element of a vector that is already full size, so `ids` needs
        // no lock. `i` is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { ids[i] = notifier.notify(sample()); });
    }
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // joinable thread would end the program.
    for (std::thread& t : threads) t.join();
    std::vector<std::uint32_t> got;
    for (const auto& id : ids) {
        ASSERT_TRUE(id);
        got.push_back(*id);
    }
    // The threads may be served in any order; what counts is that each got a different id from 1
    // to 8.
    std::sort(got.begin(), got.end());
    EXPECT_THAT(got, ElementsAre(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));
}

}  // namespace
}  // namespace zuvo::platform
