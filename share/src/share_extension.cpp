/*
 * Makes the share controller without a nib and gives the platform's start and main functions a
 * factory for it.
 */
#include "zuvo/share/share_extension.hpp"

#include <utility>

#include "zuvo/platform/extension_main.hpp"

namespace zuvo {

std::shared_ptr<ShareViewController> makeShareViewController(ShareEnvironment environment) {
    return std::make_shared<ShareViewController>(std::nullopt, nullptr, std::move(environment));
}

std::shared_ptr<ShareViewController> startShareExtension(
    std::shared_ptr<platform::ExtensionContext> request, ShareEnvironment environment) {
    // The cast is unchecked and relies on startExtension returning the controller its factory
    // made. The factory moves `environment` out, so it can serve only one call.
    return std::static_pointer_cast<ShareViewController>(platform::startExtension(
        std::move(request), [&] { return makeShareViewController(std::move(environment)); }));
}

platform::ExtensionContext::Outcome shareExtensionMain(
    std::shared_ptr<platform::ExtensionContext> request, ShareEnvironment environment) {
    return platform::extensionMain(std::move(request),
                                   [&] { return makeShareViewController(std::move(environment)); });
}

}  // namespace zuvo
