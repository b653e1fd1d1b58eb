#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/handoff/store.hpp"
#include "zuvo/share/share_model.hpp"

namespace zuvo {

// Turns what a submission tells of its progress into what the sheet shows, reporting only what
// moves it on: the first report, each device begun, a step of a 200th of the total or more,
// a total that grows, and the end. A submission of gigabytes in pieces of megabytes so reaches the
// main queue a few hundred times at most. Used on the submitting thread.
class SendProgressReports {
  public:
    // `devices` are the names of the devices, in the submission's order; `report` is given
    // each report that moves the sheet on.
    SendProgressReports(std::vector<std::string> devices,
                        std::function<void(SendProgress)> report);

    void operator()(const SubmitProgress& progress);

  private:
    static constexpr std::uint64_t steps = 200;

    std::vector<std::string> devices_;
    std::function<void(SendProgress)> report_;
    std::optional<SubmitProgress> reported_;
};

}  // namespace zuvo
