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

// Makes the renderer of each new hosting controller. Without a factory, hosting controllers
// draw nothing (headless).
using RendererFactory = std::function<std::shared_ptr<TreeRenderer>()>;
void setRendererFactory(RendererFactory factory);
std::shared_ptr<TreeRenderer> makeRenderer();

}  // namespace zuvo::ui
