#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zuvo::platform {

// A failure reported across the platform's interfaces: an error domain and a code within it.
struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::map<std::string, std::string> userInfo;

    friend bool operator==(const Error&, const Error&) = default;
};

inline constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";
// The user cancelled the operation.
inline constexpr std::int64_t userCancelledError = 3072;

inline constexpr std::string_view itemProviderErrorDomain = "NSItemProviderErrorDomain";
// The provider has no item of the requested type.
inline constexpr std::int64_t itemUnavailableError = -1000;

}  // namespace zuvo::platform
