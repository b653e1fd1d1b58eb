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

#include "qt_test_support.hpp"
#include "share_window_fixture.hpp"

namespace zuvo::ui::qt {
namespace {

using namespace zuvo::ui::qt::testing;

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
        const auto moves = events.take(QAccessible::Focus);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].name, "Cancel");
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
        events.clear();
        EXPECT_EQ(heard, (std::vector<std::pair<QAccessible::Event, const QObject*>>{
                             {QAccessible::Focus, laptop},
                             {QAccessible::ObjectShow, error},
                             {QAccessible::Alert, error}}));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(laptop)->role(), QAccessible::CheckBox);
    }
}

}  // namespace
}  // namespace zuvo::ui::qt
