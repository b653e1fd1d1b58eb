// The whole share window end to end, in-process: a real store in a temporary directory, real
// files, the real extension and the Qt window, driven with QTest.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_notification_server.hpp"
#include "outcome.hpp"
#include "private_session_bus.hpp"
#include "share_session.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/error.hpp"
#include "zuvo/platform/notifications/desktop_notifier.hpp"
#include "zuvo/share/share_model.hpp"
#include "zuvo/share/share_view_controller.hpp"
#include "zuvo/testing/faulty_file_system.hpp"
#include "zuvo/testing/files.hpp"
#include "zuvo/testing/signal.hpp"

namespace zuvo::share_app {
namespace {

namespace fs = std::filesystem;
using State = platform::ExtensionContext::State;

// Matches on the accessible name, the name a screen reader would use, and not on the painted text.
// isVisibleTo skips widgets that are hidden inside the window, so a button the current state does
// not show counts as absent and gives null.
QAbstractButton* buttonNamed(const QWidget& window, const QString& name) {
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window) && (button->accessibleName() == name)) return button;
    }
    return nullptr;
}

// Compares the whole text, so "2 files" does not match a longer label that contains it. A text
// that is known only in part has to be searched for by hand, as the test of a vanished file does.
QLabel* labelWithText(const QWidget& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window) && label->text() == text) return label;
    }
    return nullptr;
}

// A temporary directory holding the store, and files to share.
class ShareWindowEndToEnd : public ::testing::Test {
  protected:
    // Ends the session while the bus, the fake notification server and the store still exist. Left
    // to the destructors, it would outlive the bus and the server, which are declared after it and
    // so destroyed before it.
    void TearDown() override { session.reset(); }

    // Writes below "files", beside the store's folder and not inside it, so the sources never mix
    // with the copies the store keeps.
    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = dir / "files" / name;
        zuvo::testing::writeFile(path, content);
        return path;
    }

    // Opens the window on `files`, over the test's store unless `environment` says otherwise.
    void open(const std::vector<fs::path>& files) {
        ShareEnvironment environment;
        // Captures the folder by value and builds a new HandoffStore over it on each call. The
        // session and the test therefore share nothing but the directory, and what the test reads
        // back has really been written to disk.
        environment.locateStore = [root = store->root()] { return HandoffStore(root); };
        open(files, std::move(environment));
    }
    void open(const std::vector<fs::path>& files, ShareEnvironment environment) {
        // emplace destroys a session left from an earlier open before it builds the new one. The
        // wait comes last so that a test starts with the file count already shown; a failed ASSERT
        // here leaves this function but not the test that called it.
        session.emplace(files, std::move(environment));
        session->window().show();
        ASSERT_TRUE(session->waitUntilFilesCounted());
    }

    // Needs a session: call open first, and do not use the result after session.reset().
    QDialog& window() { return session->window(); }

    // Presses the button and then lets the window settle, so the caller sees the state after the
    // click. Tests that need the state before the result is back call QTest::mouseClick
    // themselves.
    void click(const QString& name) {
        QAbstractButton* button = buttonNamed(window(), name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        session->settle();
    }

    // A multiset and not a set, so a device that was queued twice shows up twice and fails the
    // comparison. Calling this takes the pending jobs, so a test that also wants to look into them
    // calls takePending itself.
    std::multiset<std::string> pendingDevices() {
        std::multiset<std::string> devices;
        for (const TakenJob& taken : store->takePending()) devices.insert(taken.job.deviceId);
        return devices;
    }

    // The bodies of the notifications the desktop was sent since the last call; none where no
    // session bus can be had for the test.
    std::vector<std::string> notified() {
        std::vector<std::string> bodies;
        // The empty answer without a bus also satisfies a test that expects no notification. A
        // test that expects one has to check `bus` first.
        if (!notifications) return bodies;
        const auto received = notifications->received();
        // notificationsSeen is the index of the first one not yet reported: if one has been
        // received, the first call reads index 0 and stores 1, and the next call starts at 1.
        for (std::size_t i = notificationsSeen; i < received.size(); ++i) {
            // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a
            // function that returns a vector.
            EXPECT_EQ(received[i].summary, "Sending cancelled");
            EXPECT_EQ(received[i].desktopEntry, "zuvo-share");
            bodies.push_back(received[i].body);
        }
        notificationsSeen = received.size();
        return bodies;
    }

    // Members are built in the order they are declared and each of the next ones uses those above
    // it: dir comes from temp, store from dir, the server and the notifier from bus. Keep that
    // order when adding members.
    const zuvo::testing::TempDir temp;
    const fs::path dir = temp.path();
    std::optional<HandoffStore> store{std::in_place, dir / "store"};
    std::optional<ShareSession> session;
    // The desktop's notifications, on a session bus of the test's own.
    std::optional<zuvo::testing::PrivateSessionBus> bus =
        zuvo::testing::PrivateSessionBus::unavailableReason().empty()
            ? std::optional<zuvo::testing::PrivateSessionBus>(std::in_place)
            : std::nullopt;
    // Declared after the bus it connects to, so it is also destroyed before that bus.
    std::optional<zuvo::testing::FakeNotificationServer> notifications =
        bus ? std::optional<zuvo::testing::FakeNotificationServer>(std::in_place, bus->address())
            : std::nullopt;
    std::size_t notificationsSeen = 0;
    // Without a private bus the address names a socket in the temporary directory that the fixture
    // never creates, so a test cannot put a notification on the desktop of whoever runs it.
    const platform::DesktopNotifier notifier{bus ? bus->address()
                                                 : "unix:path=" + (dir / "no-bus").native()};
};

TEST_F(ShareWindowEndToEnd, ClickARowAndSendQueuesTheFilesForEachChosenDevice) {
    // The arguments are id, name, connected and favourite. The phone is a connected favourite and
    // is therefore chosen from the start, so one click on Laptop makes two devices; the tablet is
    // not connected and must get nothing.
    store->writeDevices({HandoffDevice("phone", "Phone", true, true),
                         HandoffDevice("laptop", "Laptop", true, false),
                         HandoffDevice("tablet", "Tablet", false, false)});
    const fs::path first = file("notes.txt", "first file\n");
    // The length is given because the text holds a zero byte: built from the pointer alone, the
    // string would end after 10 of its 16 bytes. A copy that stops at a zero, or a name split at
    // its space, fails here.
    const fs::path second = file("holiday photo.jpg", std::string("\xff\xd8 binary \0 data", 16));
    open({first, second});
    ASSERT_NE(labelWithText(window(), "2 files"), nullptr);

    click("Laptop");
    click("Send to 2 devices");
    ASSERT_TRUE(session->waitUntilFinished(30000));
    EXPECT_EQ(session->request().outcome().state, State::completed);

    // Taken directly and not through pendingDevices, which would keep the ids and drop the copied
    // files that are compared below.
    const std::vector<TakenJob> jobs = store->takePending();
    ASSERT_EQ(jobs.size(), 2u);
    // The files come in the order their loads finished.
    const std::multiset<std::pair<std::string, std::string>> shared{
        {"notes.txt", zuvo::testing::readFile(first)},
        {"holiday photo.jpg", zuvo::testing::readFile(second)}};
    std::multiset<std::string> devices;
    // Each job must hold both files by itself, whichever job comes first. Name and content are
    // compared as pairs, so two files with their contents swapped would not pass.
    for (const TakenJob& taken : jobs) {
        devices.insert(taken.job.deviceId);
        std::multiset<std::pair<std::string, std::string>> copies;
        for (const fs::path& copy : taken.urls)
            copies.emplace(copy.filename(), zuvo::testing::readFile(copy));
        EXPECT_EQ(copies, shared);
    }
    EXPECT_EQ(devices, (std::multiset<std::string>{"laptop", "phone"}));
}

TEST_F(ShareWindowEndToEnd, ReturnSendsOnlyOnceADeviceIsChosen) {
    store->writeDevices(
        {HandoffDevice("desk", "Desk", true, false), HandoffDevice("tv", "TV", true, false)});
    open({file("a.txt", "a")});
    // With a single connected device, or a favourite, there would be a choice from the start and
    // Send would be enabled; two equal devices leave the choice to the user.
    ASSERT_FALSE(buttonNamed(window(), "Send")->isEnabled()) << "two connected, no favourite";

    QTest::keyClick(&window(), Qt::Key_Return);
    session->settle();
    EXPECT_FALSE(session->request().isFinished());
    EXPECT_TRUE(pendingDevices().empty());

    // From here the keyboard alone is used: focus on the row, Space to choose it, Return to send.
    // Return goes to whatever has the focus after settling, so the test also holds if choosing a
    // row moves the focus.
    QAbstractButton* tv = buttonNamed(window(), "TV");
    tv->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tv, Qt::Key_Space);
    session->settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(session->waitUntilFinished(30000));
    EXPECT_EQ(session->request().outcome().state, State::completed);
    EXPECT_EQ(pendingDevices(), std::multiset<std::string>{"tv"});
}

TEST_F(ShareWindowEndToEnd, ClosingTheWindowCancelsTheRequestAndQueuesNothing) {
    store->writeDevices({HandoffDevice("phone", "Phone", true, true)});
    open({file("a.txt", "a")});
    // The favourite is already chosen, so a send was possible at this moment. Closing must still
    // count as the user's refusal, reported with the same error domain and code as a cancelled
    // Cocoa operation.
    window().close();
    session->settle();

    const auto outcome = session->request().outcome();
    EXPECT_EQ(outcome.state, State::cancelled);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, platform::cocoaErrorDomain);
    EXPECT_EQ(outcome.error->code, platform::userCancelledError);
    EXPECT_TRUE(pendingDevices().empty());
}

TEST_F(ShareWindowEndToEnd, AFileGoneBeforeSendShowsTheReasonAndKeepsTheWindowOpen) {
    store->writeDevices({HandoffDevice("phone", "Phone", true, true)});
    const fs::path shared = file("gone.txt", "soon gone");
    open({shared});
    // Removed after open has waited for the count, so the window knows the file and the failure
    // can come up in the send itself.
    fs::remove(shared);

    click("Send");
    // Waits for the work to stop and not for the request to finish: a failed send leaves the
    // request open, so waiting for its end would run into the time limit.
    ASSERT_TRUE(session->waitUntil([&] { return !session->model().working.get(); }, 30000));
    EXPECT_FALSE(session->request().isFinished());
    QLabel* error = nullptr;
    // Only the start of the message is fixed; what follows the colon is the reason, which depends
    // on the error. That is why labelWithText does not fit here.
    for (QLabel* label : window().findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window()) &&
            label->text().startsWith("Couldn't prepare the files: ")) {
            error = label;
        }
    }
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(buttonNamed(window(), "Send")->isEnabled()) << "a failed send can be tried again";
    EXPECT_TRUE(pendingDevices().empty());
}

TEST_F(ShareWindowEndToEnd, ReturnAfterAFailureRetriesTheSend) {
    store->writeDevices({HandoffDevice("phone", "Phone", true, true)});
    const fs::path shared = file("moved.txt", "here soon");
    // Moved away before the window opens, the other way round from the test above: counting the
    // files must end even though the one file is not there.
    fs::rename(shared, dir / "aside.txt");
    open({shared});

    QTest::keyClick(&window(), Qt::Key_Return);
    ASSERT_TRUE(session->waitUntil([&] { return !session->model().working.get(); }, 30000));
    ASSERT_TRUE(session->model().error.get());
    // The next Return goes to the widget with the focus. If that were Cancel, the key meant as a
    // retry could end the request.
    EXPECT_NE(QApplication::focusWidget(), buttonNamed(window(), "Cancel"))
        << "the focus did not stay on Cancel";

    // The file is back under the same path and the same session goes on. One job for the phone at
    // the end shows that the first attempt left none behind.
    fs::rename(dir / "aside.txt", shared);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(session->waitUntilFinished(30000));
    EXPECT_EQ(session->request().outcome().state, State::completed) << "Return retried";
    EXPECT_EQ(pendingDevices(), std::multiset<std::string>{"phone"});
}

// Keys and clicks that arrive before the window could redraw, with no events processed between
// them.
struct FastInput {
    const char* name;
    std::function<void(QDialog& window)> input;
    // The devices expected in the store afterwards. As the test offers one device, the size is
    // also the expected number of sends: {"phone"} means one, {} means none.
    std::multiset<std::string> queued;
};

// GoogleTest finds this by its name and argument type and prints the case's name in messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const FastInput& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one of the fixture.
class FastInputEndToEnd : public ShareWindowEndToEnd,
                          public ::testing::WithParamInterface<FastInput> {};

TEST_P(FastInputEndToEnd, NeverActsOnTheWindowAsItWas) {
    store->writeDevices({HandoffDevice("phone", "Phone", true, false)});  // the only one: chosen
    open({file("a.txt", "a")});
    QAbstractButton* phone = buttonNamed(window(), "Phone");
    // The cases that press Space take their row from QApplication::focusWidget(), so the focus has
    // to be here before the input starts.
    phone->setFocus(Qt::TabFocusReason);
    session->settle();

    // Counts what reaches the controller, whose own guard stays out of the way of the count.
    int sends = 0;
    ShareModel& model = session->model();
    // The capture copies the old hook before the assignment replaces it, so the call goes on to
    // the real send and not back into this lambda.
    model.send = [&sends, hook = model.send](std::vector<HandoffDevice> devices) {
        ++sends;
        hook(std::move(devices));
    };

    GetParam().input(window());
    // Checked before settle, so a second send cannot hide behind a later redraw or behind the
    // store having ended up with one job.
    EXPECT_EQ(sends, static_cast<int>(GetParam().queued.size())) << "Send ran on a stale window";
    session->settle();
    // Where nothing should be sent there is no end to wait for, and waiting would use up the whole
    // limit. Otherwise both the request and the controller must be done before the store is read.
    if (!GetParam().queued.empty()) {
        ASSERT_TRUE(session->waitUntilFinished(30000));
        ASSERT_TRUE(session->waitUntil([&] { return !session->controller().isSending(); }, 30000));
    }
    EXPECT_EQ(pendingDevices(), GetParam().queued);
    EXPECT_EQ(session->request().isFinished(), !GetParam().queued.empty())
        << "no success reported for nothing";
}

// The last argument turns `name` into the end of the test's name, as in ".../returnReturn", so
// names must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, FastInputEndToEnd,
                         ::testing::Values(FastInput{"returnReturn",
                                                     [](QDialog& window) {
                                                         QTest::keyClick(&window, Qt::Key_Return);
                                                         QTest::keyClick(&window, Qt::Key_Return);
                                                     },
                                                     {"phone"}},
                                           FastInput{"doubleClickOnSend",
                                                     [](QDialog& window) {
                                                         // As Qt delivers one: press, release,
                                                         // press, double click, release.
                                                         QAbstractButton* send =
                                                             buttonNamed(window, "Send");
                                                         // QWidget treats a double click as one more press by
                                                         // default, so this sequence can trigger a button
                                                         // twice. One job is expected all the same.
                                                         QTest::mouseClick(send, Qt::LeftButton);
                                                         QTest::mousePress(send, Qt::LeftButton);
                                                         QTest::mouseDClick(send, Qt::LeftButton);
                                                         QTest::mouseRelease(send, Qt::LeftButton);
                                                     },
                                                     {"phone"}},
                                           FastInput{"spaceTwiceThenReturn",
                                                     [](QDialog& window) {
                                                         // The row starts out chosen: the first Space clears
                                                         // it, the second chooses it again, and Return sends
                                                         // once. Input that worked from the old picture of
                                                         // the row could end up with the opposite choice.
                                                         QWidget* row = QApplication::focusWidget();
                                                         QTest::keyClick(row, Qt::Key_Space);
                                                         QTest::keyClick(row, Qt::Key_Space);
                                                         QTest::keyClick(&window, Qt::Key_Return);
                                                     },
                                                     {"phone"}},
                                           FastInput{"spaceDeselectsThenReturn",
                                                     [](QDialog& window) {
                                                         // One Space clears the single choice, so Return must
                                                         // find nothing to send although the button was last
                                                         // drawn as enabled. The request stays open.
                                                         QTest::keyClick(
                                                             QApplication::focusWidget(),
                                                             Qt::Key_Space);
                                                         QTest::keyClick(&window, Qt::Key_Return);
                                                     },
                                                     {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareWindowEndToEnd, TheExitStatusTellsWhatWasQueuedBeforeACancel) {
    store->writeDevices({HandoffDevice("phone", "Phone", true, true),
                         HandoffDevice("tv", "Living-room TV", true, true)});
    struct Case {
        const char* name;
        bool send;
        bool cancel;
        int status;
        std::string said;
    };
    for (const Case& c : {Case{"sent", true, false, sentStatus, ""},
                          Case{"cancelled", false, true, cancelledStatus, ""}}) {
        SCOPED_TRACE(c.name);
        // Starts each case with no pending jobs, so the count at its end belongs to that case
        // alone.
        store->takePending();
        open({file("a.txt", "a")});
        // Not through click, which would settle first. Here runToTheEnd has to take over a send
        // whose result may still be on its way, and must not return before it is there.
        if (c.send) QTest::mouseClick(buttonNamed(window(), "Send to 2 devices"), Qt::LeftButton);
        if (c.cancel) window().close();  // before the send's result could come back
        std::ostringstream err;
        EXPECT_EQ(runToTheEnd(*session, err, notifier), c.status);
        EXPECT_EQ(err.str(), c.said);
        EXPECT_EQ(notified(), std::vector<std::string>{}) << "nothing was queued before a cancel";
        if (c.cancel) {
            EXPECT_FALSE(window().isVisible());
        }
        EXPECT_FALSE(session->controller().isSending());
        // Both devices are favourites and so both are chosen without a click: a send makes two
        // jobs, a cancel none.
        EXPECT_EQ(pendingDevices().size(), c.send ? 2u : 0u);
        session.reset();
    }
}

// Cancel while the files are being prepared stops the send where it is held: the program ends
// with 1 when nothing was queued yet, or with 3 naming the devices whose jobs were published by
// then, on stderr and in a desktop notification, and the store holds exactly those jobs, with no
// staging folder left.
TEST_F(ShareWindowEndToEnd, CancelWhileSendingStopsTheSendAndTheExitStatusTellsWhatWasQueued) {
    using Op = zuvo::testing::FaultyFileSystem::Op;
    store->writeDevices({HandoffDevice("phone", "Phone", true, true),
                         HandoffDevice("tv", "Living-room TV", true, true)});
    const std::string queuedFor =
        "zuvo-share: cancelled, but the files had already been queued for ";
    struct Case {
        const char* name;
        Op op;  // the send is held at the `nth` call of `op` when Cancel is pressed
        // Counts from 1 over both devices. Each device needs two folders, its staging folder and
        // one for the file, so the third createDirectory is the staging folder of the second
        // device: held there, the first device is already partly prepared.
        int nth;
        int status;
        std::string said;
        // In the last case both devices are expected although the first rename is what is held:
        // once publishing has begun, Cancel no longer keeps the remaining job back, and the
        // message has to name both.
        std::multiset<std::string> queued;
    };
    // The devices' jobs are prepared together (the copy, then the second job's link to it) and
    // published one after the other.
    const Case cases[] = {
        {"copy", Op::copyFile, 1, cancelledStatus, "", {}},
        // Each device's staging folder, then its file's folder.
        {"secondStaging", Op::createDirectory, 3, cancelledStatus, "", {}},
        {"secondLink", Op::linkOrCopy, 1, cancelledStatus, "", {}},
        {"flush", Op::syncAll, 1, cancelledStatus, "", {}},
        {"firstPublishing",
         Op::rename,
         1,
         cancelledAfterQueuing,
         queuedFor + "Phone and Living-room TV\n",
         {"phone", "tv"}},
    };
    const fs::path shared = file("report.pdf", std::string(100000, 'r'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taking the jobs is not enough between cases: inspect still counts them after
        // pendingDevices has taken them, as the last case shows with two. Removing the folder
        // gives each case an empty store.
        fs::remove_all(store->root() / "inbox");
        const auto gate = std::make_shared<zuvo::testing::Gate>();
        // One file system object per case, shared by each store the session locates, with the gate
        // built into it. The test's own store does not use it, so its checks are not held up.
        auto holding = std::make_shared<zuvo::testing::FaultyFileSystem>(
            zuvo::testing::holdingAt(gate, c.op, c.nth));
        ShareEnvironment environment;
        environment.locateStore = [root = store->root(), holding] {
            return HandoffStore(root, holding);
        };
        open({shared}, std::move(environment));

        click("Send to 2 devices");
        // Cancel must come while the send stands at the chosen call. Pressed earlier it would test
        // a different step, and releasing the gate before the click would let the send run on past
        // it.
        ASSERT_TRUE(gate->waitUntilHeld());
        click("Cancel");
        gate->release();
        std::ostringstream err;
        EXPECT_EQ(runToTheEnd(*session, err, notifier), c.status);
        EXPECT_EQ(err.str(), c.said);
        if (bus) {
            const std::string devices = c.queued.size() == 2 ? "Phone and Living-room TV" : "Phone";
            EXPECT_EQ(notified(),
                      c.queued.empty()
                          ? std::vector<std::string>{}
                          : std::vector<std::string>{"The files had already been queued for " +
                                                     devices + " and will still be sent there."});
        }
        EXPECT_FALSE(window().isVisible());
        EXPECT_EQ(pendingDevices(), c.queued);
        // inspect counts what is in the store and not just complete jobs, so a staging folder left
        // behind would make the number larger than that of the queued devices.
        EXPECT_EQ(store->inspect().size(), c.queued.size()) << "no staging folder is left";
        // Ends the session before the next round deletes the inbox beneath it.
        session.reset();
    }
}

TEST_F(ShareWindowEndToEnd, WaitingSleepsUntilSomethingHappens) {
    store->writeDevices({HandoffDevice("phone", "Phone", true, true)});
    open({file("a.txt", "a")});
    // Nothing changes while the window waits: the condition is asked again only when Qt's loop
    // woke for an event, never over and over in a spin.
    int asked = 0;
    // The condition never holds, so false means that the time limit of 300 ended the wait.
    EXPECT_FALSE(session->waitUntil(
        [&] {
            ++asked;
            return false;
        },
        300));
    // The bound is loose on purpose: a few events, such as a repaint, may still wake the loop,
    // while a spin would ask far more often than 50 times in that time.
    EXPECT_LT(asked, 50);
}

}  // namespace
}  // namespace zuvo::share_app
