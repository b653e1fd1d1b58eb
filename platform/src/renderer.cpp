/*
 * Keeps one process-wide renderer factory; makeRenderer returns null while none is set.
 */
#include "zuvo/platform/renderer.hpp"

#include <mutex>
#include <utility>

namespace zuvo::ui {

namespace {

std::mutex factoryMutex;
RendererFactory& currentFactory() {
    static RendererFactory factory;
    return factory;
}

}  // namespace

void setRendererFactory(RendererFactory factory) {
    std::lock_guard lock(factoryMutex);
    currentFactory() = std::move(factory);
}

std::shared_ptr<TreeRenderer> makeRenderer() {
    RendererFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        // The copy is called after unlocking, so a factory may itself call setRendererFactory
        // without deadlock.
        factory = currentFactory();
    }
    return factory ? factory() : nullptr;
}

}  // namespace zuvo::ui
