#pragma once

#include <memory>

#include "zuvo/platform/view_tree.hpp"
#include "zuvo/share/share_model.hpp"

namespace zuvo {

// The whole share sheet: a 360 by 280 point panel over one model. Observers of the model's
// objectWillChange rebuild it with body() after every announced change. Main thread only, as
// its model is.
struct ShareView {
    explicit ShareView(std::shared_ptr<ShareModel> model) : model(std::move(model)) {}

    std::shared_ptr<ShareModel> model;  // never null

    // The sheet as the model has it now.
    ui::Node body() const;
};

}  // namespace zuvo
