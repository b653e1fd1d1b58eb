/*
 * Waits for the share request to end and turns its state and the devices already queued into an
 * exit status.
 */
#include "outcome.hpp"

#include <QDialog>

#include "share_session.hpp"
#include "zuvo/share/share_view_controller.hpp"

namespace zuvo::share_app {

int runToTheEnd(ShareSession& session, std::ostream& err) {
    session.waitUntilFinished();
    if (session.request().outcome().state == platform::ExtensionContext::State::completed) {
        return sentStatus;
    }
    session.window().hide();
    // The list is read after the send has stopped, as a running send could still add to it.
    session.waitUntil([&] { return !session.controller().isSending(); }, -1);
    const auto& queued = session.controller().queuedDevices();
    if (queued.empty()) return cancelledStatus;
    err << "zuvo-share: cancelled, but the files had already been queued for "
        << deviceNames(queued) << '\n';
    return cancelledAfterQueuing;
}

}  // namespace zuvo::share_app
