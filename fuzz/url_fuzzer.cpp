// URLs from their data representation, alone and against a base: what is accepted is an
// absolute path without NUL, and its own data representation gives it back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "require.hpp"
#include "zuvo/platform/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zuvo::fuzz::require;
    using zuvo::platform::Data;
    using zuvo::platform::URL;
    static const URL base = *URL::fromString("file:///home/u/docs/a%20b.txt");

    const Data bytes(std::string(reinterpret_cast<const char*>(data), size));
    for (const URL* relativeTo : {static_cast<const URL*>(nullptr), &base}) {
        const auto url = URL::fromDataRepresentation(bytes, relativeTo, relativeTo != nullptr);
        if (!url) continue;
        const std::string& path = url->path().native();
        require(path.starts_with("/"), "a file URL's path is absolute");
        require(path.find('\0') == std::string::npos, "a file URL's path holds no NUL");
        const auto again = URL::fromDataRepresentation(url->dataRepresentation(), nullptr, false);
        require(again && *again == *url, "a URL survives its data representation");
    }
    return 0;
}
