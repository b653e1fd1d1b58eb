// The main queue served from Qt's event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "zuvo/platform/dispatch.hpp"
#include "zuvo/platform/qt/main_queue_pump.hpp"

namespace zuvo::ui::qt {
namespace {

TEST(MainQueuePump, TasksQueuedFromOtherThreadsRunInOrderOnTheGuiThread) {
    serveMainQueueFromQt();
    serveMainQueueFromQt();  // a second call changes nothing

    const std::thread::id gui = std::this_thread::get_id();
    std::vector<int> ran;
    std::atomic<bool> offThread{false};
    constexpr int count = 50;
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            dispatch::MainQueue::shared().async([&, i] {
                if (std::this_thread::get_id() != gui) offThread = true;
                ran.push_back(i);
            });
        }
    });
    producer.join();

    // Qt's loop alone serves the queue: wait for events until every task has run.
    const QDeadlineTimer deadline(30000);
    while (ran.size() < count && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(offThread);
}

TEST(MainQueuePump, AWakeFromAnotherThreadWakesQtsLoop) {
    serveMainQueueFromQt();
    for (int round = 0; round < 3; ++round) QApplication::processEvents();  // nothing pending

    std::thread([] { dispatch::MainQueue::shared().wake(); }).join();
    // Qt's loop sleeps until an event comes: the wake-up, or else the alarm much later.
    bool alarmRang = false;
    QTimer alarm;
    alarm.setSingleShot(true);
    QObject::connect(&alarm, &QTimer::timeout, [&] { alarmRang = true; });
    alarm.start(30000);
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(alarmRang);
}

}  // namespace
}  // namespace zuvo::ui::qt
