#pragma once

#include <functional>
#include <memory>

#include "zuvo/platform/view_tree.hpp"

namespace zuvo::ui {

// Draws view trees. A hosting controller hands its renderer every tree it builds, on the main
// thread; a renderer replaces what it showed before with the new tree.
class TreeRenderer {
  public:
    virtual ~TreeRenderer() = default;
    virtual void render(const Node& tree) = 0;
};

// Makes the renderer of a hosting controller, handed to it when it is made, and called on the
// main thread when its view loads. An empty factory, or one that makes none, leaves the
// controller headless: it builds trees and draws nothing.
using RendererFactory = std::function<std::shared_ptr<TreeRenderer>()>;

}  // namespace zuvo::ui
