#pragma once

#include <memory>
#include <vector>

namespace zuvo::ui {

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    Size size() const { return {width, height}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Which parts of a view follow its superview's size: the margins to either side and the view's
// own width and height. A change of the superview's size is shared out among the flexible parts
// of each dimension in proportion to their sizes (evenly when they are all empty).
using AutoresizingMask = unsigned;
namespace autoresizing {
inline constexpr AutoresizingMask none = 0;
inline constexpr AutoresizingMask minXMargin = 1;
inline constexpr AutoresizingMask widthSizable = 2;
inline constexpr AutoresizingMask maxXMargin = 4;
inline constexpr AutoresizingMask minYMargin = 8;
inline constexpr AutoresizingMask heightSizable = 16;
inline constexpr AutoresizingMask maxYMargin = 32;
}  // namespace autoresizing

// A rectangle in its superview's coordinates, with subviews. Main thread only.
class View : public std::enable_shared_from_this<View> {
  public:
    explicit View(Rect frame = {}) : frame_(frame) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View() = default;

    const Rect& frame() const noexcept { return frame_; }
    // Moves and resizes the view; a new size resizes the subviews by their masks.
    void setFrame(Rect frame);
    // The view's own coordinates: origin (0, 0) and the frame's size.
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

    AutoresizingMask autoresizingMask() const noexcept { return mask_; }
    void setAutoresizingMask(AutoresizingMask mask) { mask_ = mask; }

    const std::vector<std::shared_ptr<View>>& subviews() const noexcept { return subviews_; }
    // Adds `view` on top of the others, taking it from its former superview.
    void addSubview(std::shared_ptr<View> view);
    void removeFromSuperview();
    std::shared_ptr<View> superview() const { return superview_.lock(); }

  private:
    void resizeWithOldSuperviewSize(Size oldSize, Size newSize);

    Rect frame_;
    AutoresizingMask mask_ = autoresizing::none;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
};

}  // namespace zuvo::ui
