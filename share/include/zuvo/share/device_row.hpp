#pragma once

#include <memory>

#include "zuvo/handoff/records.hpp"
#include "zuvo/platform/view_tree.hpp"
#include "zuvo/share/share_model.hpp"

namespace zuvo {

// One paired device in the sheet's list: a plain button that toggles the device's selection, a
// toggle for screen readers. A device without a name (empty, or only white space) is shown as
// "Unnamed device". A device that is not nearby cannot be chosen, yet its row takes the focus,
// so that keyboard and screen-reader users learn of it. Main thread only, as its model is.
struct DeviceRow {
    DeviceRow(std::shared_ptr<ShareModel> model, HandoffDevice device)
        : model(std::move(model)), device(std::move(device)) {}

    std::shared_ptr<ShareModel> model;  // never null
    HandoffDevice device;

    // The row as the model and the device have it now.
    ui::Node body() const;
};

// The row that DeviceRow(model, device).body() builds, without copying the model's reference or
// the device.
ui::Node deviceRow(const std::shared_ptr<ShareModel>& model, const HandoffDevice& device);
// The row as it shows while the device is selected or not and the model working or not, as the
// sheet's list makes it when it comes into view; its toggle reaches the model through `model`.
ui::Node deviceRow(const std::weak_ptr<ShareModel>& model, const HandoffDevice& device,
                   bool isSelected, bool working);

}  // namespace zuvo
