// The store's path handling: joining never escapes the base textually, and standardising
// leaves an absolute path with no ".", ".." or empty component.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file_url.hpp"
#include "require.hpp"

// Turns any input into a path below a fixed base, standardises it and checks the text of both
// results, then takes the last component of the raw input on its own. A broken rule is reported
// through require.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using zuvo::fuzz::require;
    namespace url = zuvo::file_url;

    const std::filesystem::path base = "/store/inbox/job";
    const auto joined = url::appending(base, input);
    // The closing slash matters: without it a sibling such as /store/inbox/job2 would pass.
    require(joined.native().starts_with("/store/inbox/job/"), "appending keeps the base");

    const std::string standard = url::standardized(joined).native();
    require(standard.starts_with("/"), "a standardised path is absolute");
    require(standard == "/" || !standard.ends_with("/"), "no trailing slash");
    // Starts behind the leading slash. For /a/b the parts are a and b, then the position passes
    // the end. For a lone slash the only part is empty, hence the exception.
    for (std::size_t at = 1; at <= standard.size();) {
        std::size_t end = standard.find('/', at);
        if (end == std::string::npos) end = standard.size();
        const std::string_view part = std::string_view(standard).substr(at, end - at);
        require(standard == "/" || (!part.empty() && part != "." && part != ".."),
                "no empty, . or .. component");
        at = end + 1;
    }
    require(url::standardized(standard) == standard, "standardising is idempotent");

    const std::string last = url::lastPathComponent(std::string(input));
    require(last == "/" || last.find('/') == std::string::npos, "a last component has no slash");
    return 0;
}
