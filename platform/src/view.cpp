/*
 * Keeps a tree of rectangles in step when one of them changes size. A size change in setFrame goes
 * to the direct subviews, which split it by their mask and call setFrame in turn, so it travels
 * down the tree. Parents own subviews through shared pointers and are pointed back to weakly,
 * which avoids ownership cycles.
 */
#include "zuvo/platform/view.hpp"

#include <algorithm>
#include <stdexcept>

namespace zuvo::ui {

namespace {

struct Span {
    double leading, length, trailing;
};

// Shares `delta` out among the flexible parts of one dimension.
Span resized(Span span, double delta, bool leadingFlexible, bool lengthFlexible,
             bool trailingFlexible) {
    // With parts 10, 80, 10, all flexible, and delta 20, the shares are 0.1, 0.8 and 0.1, giving
    // 12, 96, 12. Negative parts weigh nothing, and if the total is zero the flexible parts share
    // equally.
    double* parts[] = {&span.leading, &span.length, &span.trailing};
    const bool flexible[] = {leadingFlexible, lengthFlexible, trailingFlexible};
    double total = 0;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (!flexible[i]) continue;
        total += std::max(0.0, *parts[i]);
        ++count;
    }
    if (count == 0) return span;
    for (int i = 0; i < 3; ++i) {
        if (!flexible[i]) continue;
        const double share = total > 0 ? std::max(0.0, *parts[i]) / total : 1.0 / count;
        *parts[i] += delta * share;
    }
    return span;
}

}  // namespace

void View::setFrame(Rect frame) {
    const Size oldSize = frame_.size();
    frame_ = frame;
    if (oldSize == frame.size()) return;
    for (const auto& subview : subviews_)
        subview->resizeWithOldSuperviewSize(oldSize, frame.size());
}

void View::resizeWithOldSuperviewSize(Size oldSize, Size newSize) {
    using namespace autoresizing;
    const Span x = resized({frame_.x, frame_.width, oldSize.width - frame_.x - frame_.width},
                           newSize.width - oldSize.width, mask_ & minXMargin, mask_ & widthSizable,
                           mask_ & maxXMargin);
    const Span y = resized({frame_.y, frame_.height, oldSize.height - frame_.y - frame_.height},
                           newSize.height - oldSize.height, mask_ & minYMargin,
                           mask_ & heightSizable, mask_ & maxYMargin);
    setFrame({x.leading, y.leading, x.length, y.length});
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view) throw std::invalid_argument("addSubview: no view");
    // The walk starts at this view itself, so adding a view to itself or to its own descendant
    // throws before anything changes.
    for (auto ancestor = shared_from_this(); ancestor; ancestor = ancestor->superview()) {
        if (ancestor == view)
            throw std::invalid_argument("addSubview: a view cannot contain itself");
    }
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    subviews_.push_back(std::move(view));
}

void View::removeFromSuperview() {
    const auto parent = superview_.lock();
    // Cleared before the erase, which may drop the last reference to this view.
    superview_.reset();
    if (!parent) return;
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const auto& v) { return v.get() == this; }),
                   siblings.end());
}

}  // namespace zuvo::ui
