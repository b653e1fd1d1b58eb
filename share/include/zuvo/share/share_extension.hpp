#pragma once

#include <memory>

#include "zuvo/platform/extension.hpp"
#include "zuvo/share/share_view_controller.hpp"

// All of these run on the main thread.

namespace zuvo {

// The share extension's principal controller, as the extension's entry point makes it, over
// `environment`.
std::shared_ptr<ShareViewController> makeShareViewController(ShareEnvironment environment = {});

// Starts the share extension for `request` without serving the main queue (for a host that runs
// its own event loop and drains the main queue from it): the started controller, which the host
// keeps until the request ends.
std::shared_ptr<ShareViewController> startShareExtension(
    std::shared_ptr<platform::ExtensionContext> request, ShareEnvironment environment = {});

// Runs the share extension for `request`, serving the main queue until the request is completed
// or cancelled; how it ended.
platform::ExtensionContext::Outcome shareExtensionMain(
    std::shared_ptr<platform::ExtensionContext> request, ShareEnvironment environment = {});

}  // namespace zuvo
