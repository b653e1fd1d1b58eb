#include "zuvo/share/send_progress_reports.hpp"

#include <utility>

namespace zuvo {

SendProgressReports::SendProgressReports(std::vector<std::string> devices,
                                         std::function<void(SendProgress)> report)
    : devices_(std::move(devices)), report_(std::move(report)) {}

void SendProgressReports::operator()(const SubmitProgress& progress) {
    if (progress.device >= devices_.size()) return;
    if (reported_) {
        const SubmitProgress& last = *reported_;
        const bool sameDevice = progress.device == last.device;
        const bool sameTotal = progress.bytesTotal == last.bytesTotal;
        const bool ended = progress.bytesCopied >= progress.bytesTotal;
        const bool lastEnded = last.bytesCopied >= last.bytesTotal;
        const std::uint64_t moved =
            progress.bytesCopied > last.bytesCopied ? progress.bytesCopied - last.bytesCopied : 0;
        const bool step = moved >= progress.bytesTotal / steps && moved > 0;
        if (sameDevice && sameTotal && !step && !(ended && !lastEnded)) return;
    }
    reported_ = progress;
    report_(SendProgress{devices_[progress.device], progress.bytesCopied, progress.bytesTotal});
}

}  // namespace zuvo
