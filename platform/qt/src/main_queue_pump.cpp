#include "zuvo/platform/qt/main_queue_pump.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "zuvo/platform/dispatch.hpp"

namespace zuvo::ui::qt {

namespace {

// Wakes the GUI thread through an event counter: a write from any thread makes the counter's
// notifier fire in Qt's loop, which then drains the queue. The counter lives as long as the
// process, so a late wake-up from a worker thread always has somewhere to go.
int wakeCounter() {
    static const int fd = [] {
        const int created = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (created < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        return created;
    }();
    return fd;
}

void wakeUp() {
    const std::uint64_t one = 1;
    // A full counter already has a wake-up pending; nothing else can fail here.
    [[maybe_unused]] const ssize_t written = ::write(wakeCounter(), &one, sizeof one);
}

QPointer<QSocketNotifier>& notifier() {
    static QPointer<QSocketNotifier> instance;
    return instance;
}

}  // namespace

void serveMainQueueFromQt() {
    if (notifier()) return;
    const int fd = wakeCounter();
    auto* created = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(created, &QSocketNotifier::activated, created, [fd] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = ::read(fd, &count, sizeof count);
        dispatch::MainQueue::shared().drain();
    });
    notifier() = created;
    dispatch::MainQueue::shared().setWakeUp(wakeUp);
    wakeUp();  // for tasks queued before the queue was served here
}

}  // namespace zuvo::ui::qt
