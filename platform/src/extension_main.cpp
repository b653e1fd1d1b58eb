/*
 * Runs an extension from start to end: it creates the principal controller, serves the main queue
 * on the calling thread until the request has ended, and returns the outcome.
 */
#include "zuvo/platform/extension_main.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "zuvo/platform/dispatch.hpp"

namespace zuvo::platform {

std::shared_ptr<ui::ViewController> startExtension(
    std::shared_ptr<ExtensionContext> request, const PrincipalControllerFactory& makePrincipal) {
    if (!request) throw std::invalid_argument("startExtension: no request");
    std::shared_ptr<ui::ViewController> principal = makePrincipal ? makePrincipal() : nullptr;
    if (!principal) throw std::invalid_argument("startExtension: no principal controller");
    // The context is set before view() is called, so that code run by that call can already reach
    // the request.
    principal->setExtensionContext(std::move(request));
    principal->view();
    return principal;
}

ExtensionContext::Outcome extensionMain(std::shared_ptr<ExtensionContext> request,
                                        const PrincipalControllerFactory& makePrincipal) {
    auto& queue = dispatch::MainQueue::shared();
    // A second reference, because request is moved away below while the loop and the result still
    // need it.
    const std::shared_ptr<ExtensionContext> context = request;
    std::shared_ptr<ui::ViewController> principal =
        startExtension(std::move(request), makePrincipal);
    while (
        !queue.runUntil([&] { return context->isFinished(); }, std::chrono::milliseconds::max())) {
    }
    // Tasks already queued when the request ended still run while the controller exists.
    queue.drain();
    principal.reset();
    return context->outcome();
}

}  // namespace zuvo::platform
