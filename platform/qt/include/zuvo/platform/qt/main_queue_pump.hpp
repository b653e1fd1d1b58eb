#pragma once

namespace zuvo::ui::qt {

// Serves the main queue from Qt's event loop: every task queued on it, from any thread, is run
// on the GUI thread shortly after. Call on the GUI thread once the QApplication exists; calling
// it again does nothing.
void serveMainQueueFromQt();

}  // namespace zuvo::ui::qt
