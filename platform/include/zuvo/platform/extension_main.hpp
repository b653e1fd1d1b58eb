#pragma once

#include <functional>
#include <memory>

#include "zuvo/platform/extension.hpp"
#include "zuvo/platform/view_controller.hpp"

namespace zuvo::platform {

// Makes the extension's principal view controller; called on the main thread.
using PrincipalControllerFactory = std::function<std::shared_ptr<ui::ViewController>()>;

// Starts an extension for `request` without serving the main queue, on the main thread: makes
// the principal controller, hands it the request and loads its view, which runs its start-up.
// The caller keeps the controller while the request is open, serves the main queue meanwhile
// (the controller's work arrives there) and drops the controller at the end.
std::shared_ptr<ui::ViewController> startExtension(std::shared_ptr<ExtensionContext> request,
                                                   const PrincipalControllerFactory& makePrincipal);

// The extension's main function, on the main thread: startExtension, then serves the main queue
// until the request is completed or cancelled, runs what is queued by then, drops the controller
// and returns how the request ended.
ExtensionContext::Outcome extensionMain(std::shared_ptr<ExtensionContext> request,
                                        const PrincipalControllerFactory& makePrincipal);

}  // namespace zuvo::platform
