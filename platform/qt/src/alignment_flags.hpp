#pragma once

// The Qt alignment flags of the view tree's alignments.

#include <Qt>

#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui::qt {

Qt::Alignment horizontalFlag(HorizontalAlignment alignment);
Qt::Alignment verticalFlag(VerticalAlignment alignment);
// Where a frame's alignment puts its content, in both directions.
Qt::Alignment frameFlags(Alignment alignment);

}  // namespace zuvo::ui::qt
