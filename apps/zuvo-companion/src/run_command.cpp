/*
 * Runs the companion until it is told to stop. After setting up its parts it loops: the engine and
 * the courier each advance, then one curl_multi_poll waits for Syncthing's transfers, a stop
 * signal, a change in the inbox or the nearer of the two deadlines. An exception from the setup or
 * the loop is logged and gives status 1.
 */
#include "run_command.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "courier.hpp"
#include "inbox_watch.hpp"
#include "journal.hpp"
#include "log.hpp"
#include "syncthing_engine.hpp"
#include "zuvo/platform/notifications/desktop_notifier.hpp"

namespace zuvo::companion {
namespace {

using Clock = std::chrono::steady_clock;

// SIGTERM and SIGINT, blocked, as a descriptor to wait on.
class SignalDescriptor {
  public:
    SignalDescriptor() {
        sigemptyset(&mask_);
        sigaddset(&mask_, SIGTERM);
        sigaddset(&mask_, SIGINT);
        // Blocking comes first: an unblocked signal would take its default action and end the
        // process instead of waiting to be read from the descriptor.
        if (::sigprocmask(SIG_BLOCK, &mask_, &previous_) != 0) fail();
        fd_ = ::signalfd(-1, &mask_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) fail();
    }
    ~SignalDescriptor() {
        ::close(fd_);
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    int descriptor() const { return fd_; }

  private:
    [[noreturn]] static void fail() {
        throw std::system_error(errno, std::generic_category(), "Couldn't wait for signals");
    }
    sigset_t mask_{};
    sigset_t previous_{};
    int fd_ = -1;
};

// Rounded up, so that the loop doesn't wake just before the time and spin with a wait of 0: 0.4 ms
// left gives 1. A time already past gives 0, and no time gives the longest wait, a minute.
int millisecondsUntil(std::optional<Clock::time_point> at) {
    if (!at) return 60'000;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

int runCompanion(const Settings& settings, std::ostream& out) {
    Log log(out);
    try {
        // Made before the rest, so that a signal during the setup stays pending until the first
        // wait, and threads started later inherit the blocked mask.
        SignalDescriptor signals;
        Journal journal(journalPath(settings.state, settings.store));
        SyncthingEngine engine(settings.syncthingHome, log);
        platform::DesktopNotifier notifier;
        Courier::Notify notify;
        if (settings.notify) {
            // Holds a reference to `notifier`, which is declared before `courier` and so outlives
            // it. With notifications off, `notify` stays empty.
            notify = [&notifier](const std::string& summary, const std::string& body) {
                notifier.notify({.summary = summary,
                                 .body = body,
                                 .appName = "Zuvo",
                                 .icon = "document-send",
                                 .desktopEntry = "",
                                 .expireTimeout = std::nullopt});
            };
        }
        const HandoffStore store(settings.store);
        Courier courier(store, journal, engine, log, settings.deviceListLock(), notify);
        cli::InboxWatch inbox(store.inboxPath());
        // Armed before the courier starts, so that a change during its start still wakes the first
        // wait.
        inbox.arm();
        courier.start();
        log.info("Delivering from " + settings.store.native());
        for (;;) {
            engine.perform();
            courier.step();
            const int timeout = std::min(millisecondsUntil(engine.deadline()),
                                         millisecondsUntil(courier.deadline()));
            curl_waitfd extra[2] = {
                {signals.descriptor(), CURL_WAIT_POLLIN, 0},
                {inbox.descriptor(), CURL_WAIT_POLLIN, 0},
            };
            if (curl_multi_poll(engine.multi(), extra, 2, timeout, nullptr) != CURLM_OK) {
                throw std::runtime_error("Couldn't wait for Syncthing and the store");
            }
            if (extra[0].revents != 0) {
                // Reading takes the signal off the pending ones; left there, it would strike when
                // the destructor restores the old mask, before a normal return.
                signalfd_siginfo information{};
                (void)!::read(signals.descriptor(), &information, sizeof information);
                break;
            }
            if (extra[1].revents != 0 && inbox.consume()) {
                // Armed again before the courier is told, so that a change made while it responds
                // wakes the next wait.
                inbox.arm();
                courier.inboxChanged();
            }
        }
        courier.stop();
        log.info("Stopped");
        return 0;
    } catch (const std::exception& e) {
        log.error(e.what());
        return 1;
    }
}

}  // namespace zuvo::companion
