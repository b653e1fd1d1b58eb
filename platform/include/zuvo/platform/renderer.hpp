#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui {

// Draws view trees. A hosting controller hands its renderer every tree it builds, on the main
// thread; a renderer replaces what it showed before with the new tree.
class TreeRenderer {
  public:
    virtual ~TreeRenderer() = default;
    virtual void render(const Node& tree) = 0;
    // The same for a tree the renderer may keep, which the hosting controller hands over; unless
    // overridden, it is drawn as render(const Node&) draws it.
    virtual void render(Node&& tree) { render(std::as_const(tree)); }

    // Handed over by the hosting controller before the first render. `catchUp` builds and renders
    // at once the tree of the changes announced since the last render, when there are any, instead
    // of on its later turn of the main queue; otherwise it does nothing. A renderer that takes
    // input calls it before acting on an input, so the input meets what the model is now.
    virtual void setCatchUp(std::function<void()> catchUp) { (void)catchUp; }
};

// Makes the renderer of a hosting controller, handed to it when it is made, and called on the
// main thread when its view loads. An empty factory, or one that makes none, leaves the
// controller headless: it builds trees and draws nothing.
using RendererFactory = std::function<std::shared_ptr<TreeRenderer>()>;

}  // namespace zuvo::ui
