// Text equality and the helpers behind it, on two texts cut from the input at its first NUL
// (or in the middle when there is none).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.hpp"
#include "zuvo/handoff/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) cut = size / 2;
    const std::string_view a = input.substr(0, cut);
    const std::string_view b = input.substr(std::min(size, cut + 1));

    using zuvo::fuzz::require;
    require(zuvo::textEqual(a, a), "a text equals itself");
    require(zuvo::textEqual(a, b) == zuvo::textEqual(b, a), "equality is symmetric");
    require(zuvo::textEqual(a, b) == (zuvo::canonicalKey(a) == zuvo::canonicalKey(b)),
            "equal texts are those with equal keys");
    const std::string key = zuvo::canonicalKey(a);
    require(zuvo::canonicalKey(key) == key, "a key is its own key");
    const std::string clean = zuvo::replacingInvalidUtf8(a);
    require(zuvo::replacingInvalidUtf8(clean) == clean, "replacement leaves valid UTF-8");
    return 0;
}
