// What assistive technologies are told by the real share window: the events, which Qt sends
// only where a platform bridge is active. The tests run on the X11 platform with an
// accessibility bus (see run_with_accessibility_bus), and are skipped where none is active.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <string>
#include <vector>

#include "polite_announcer.hpp"
#include "qt_test_support.hpp"
#include "share_window_fixture.hpp"

namespace zuvo::ui::qt {
namespace {

using namespace zuvo::ui::qt::testing;

// What the window told screen readers politely among `events`: the texts of its announcer's
// showings, in order.
std::vector<QString> toldPolitely(const std::vector<AccessibilityEvents::Event>& events) {
    std::vector<QString> told;
    for (const AccessibilityEvents::Event& event : events) {
        if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
            qobject_cast<const PoliteAnnouncer*>(event.object)) {
            told.push_back(event.name);
        }
    }
    return told;
}

class Announcements : public ShareWindow {
  protected:
    void SetUp() override {
        QElapsedTimer waited;
        waited.start();
        while (!QAccessible::isActive() && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (!QAccessible::isActive()) GTEST_SKIP() << "no accessibility bridge is active";
    }
};

// What a screen reader hears as a send starts and fails: the focus moves once, straight to Cancel,
// the one control left while the files are prepared; after the failure it comes back to the row,
// and the message is announced once, after that. A retry that fails with the same message shows
// it anew (in red again, after the secondary style of the retry) and announces it again.
TEST_F(Announcements, ASendMovesTheFocusOnceAndAFailureIsAnnouncedOnceAfterIt) {
    open(pairedDevices());
    model->fileCount = 1;
    model->send = [this](std::vector<HandoffDevice>) { model->working = true; };
    settle();
    QAbstractButton* laptop = button("Work Laptop");
    laptop->setFocus(Qt::TabFocusReason);
    settle();
    const QString message = "Couldn't prepare the files: No space left on device";
    using Event = AccessibilityEvents::Event;
    AccessibilityEvents events;

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
        ASSERT_TRUE(model->working.get());
        // The focus moves to Cancel, then the busy state is told politely, once.
        const std::vector<Event> started = events.all();
        const auto moves = events.take(QAccessible::Focus);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].name, "Cancel");
        const auto told = toldPolitely(started);
        EXPECT_EQ(told, std::vector<QString>{"Preparing files\u2026"});
        QLabel* stale = labelWithText(window(), message);
        if (attempt > 0) {
            ASSERT_NE(stale, nullptr) << "the earlier message stays while the files are prepared";
            EXPECT_EQ(QAccessible::queryAccessibleInterface(stale)->role(),
                      QAccessible::StaticText);
        }

        model->working = false;
        model->error = message.toStdString();
        settle();
        EXPECT_EQ(QApplication::focusWidget(), laptop);
        // Screen readers announce a notification as it shows, and some at the alert: the error
        // line shows once, after the focus has come back.
        QLabel* error = labelWithText(window(), message);
        ASSERT_NE(error, nullptr);
        std::vector<std::pair<QAccessible::Event, const QObject*>> heard;
        for (const Event& event : events.all()) {
            if (event.type == QAccessible::Focus || event.type == QAccessible::Alert ||
                (event.type == QAccessible::ObjectShow && event.object == error)) {
                heard.emplace_back(event.type, event.object);
            }
        }
        EXPECT_EQ(heard, (std::vector<std::pair<QAccessible::Event, const QObject*>>{
                             {QAccessible::Focus, laptop},
                             {QAccessible::ObjectShow, error},
                             {QAccessible::Alert, error}}));
        // The alert cuts short what the focus said as it came back: the row is named again.
        EXPECT_EQ(toldPolitely(events.all()), std::vector<QString>{"Work Laptop"});
        events.clear();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(laptop)->role(), QAccessible::CheckBox);
    }
}

}  // namespace
}  // namespace zuvo::ui::qt
