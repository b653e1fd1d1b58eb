#pragma once

#include <ostream>

namespace zuvo::platform {
class DesktopNotifier;
}

namespace zuvo::share_app {

class ShareSession;

// Exit statuses of the share window.
inline constexpr int sentStatus = 0;             // queued for every chosen device
inline constexpr int cancelledStatus = 1;        // cancelled or closed, nothing queued
inline constexpr int cancelledAfterQueuing = 3;  // cancelled or closed, some jobs queued

// Runs the window until its request ends and tells how it ended. After a cancel the window is
// hidden and a send that is under way stops: the copy under way is abandoned and no further
// device is begun, which takes a moment at most. Then, when jobs were queued before the cancel,
// `err` gets one line naming their devices, and so does the desktop, through `notifier`, for a
// user who started the window from a file manager. Returns the exit status.
int runToTheEnd(ShareSession& session, std::ostream& err,
                const platform::DesktopNotifier& notifier);

}  // namespace zuvo::share_app
