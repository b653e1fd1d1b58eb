#include "zuvo/share/share_extension.hpp"

#include <utility>

#include "zuvo/platform/extension_main.hpp"

namespace zuvo {

std::shared_ptr<ShareViewController> makeShareViewController() {
    return std::make_shared<ShareViewController>(std::nullopt, nullptr);
}

std::shared_ptr<ShareViewController> startShareExtension(
    std::shared_ptr<platform::ExtensionContext> request) {
    return std::static_pointer_cast<ShareViewController>(
        platform::startExtension(std::move(request), [] { return makeShareViewController(); }));
}

platform::ExtensionContext::Outcome shareExtensionMain(
    std::shared_ptr<platform::ExtensionContext> request) {
    return platform::extensionMain(std::move(request), [] { return makeShareViewController(); });
}

}  // namespace zuvo
