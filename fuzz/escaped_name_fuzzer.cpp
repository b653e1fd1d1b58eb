// How zuvo-handoff prints names and paths and reads them back: any bytes print as valid UTF-8
// that reads back as those bytes, and any argument reads as some bytes or as none, without
// failing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "escaped_name.hpp"
#include "require.hpp"
#include "zuvo/handoff/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string printed = zuvo::cli::escapedName(bytes);
    zuvo::fuzz::require(zuvo::replacingInvalidUtf8(printed) == printed, "printed as UTF-8");
    zuvo::fuzz::require(zuvo::cli::nameFromArgument(printed) == std::string(bytes),
                        "read back byte for byte");
    if (const auto named = zuvo::cli::nameFromArgument(bytes)) {
        zuvo::fuzz::require(zuvo::cli::nameFromArgument(zuvo::cli::escapedName(*named)) == *named,
                            "what an argument names prints and reads back");
    }
    return 0;
}
