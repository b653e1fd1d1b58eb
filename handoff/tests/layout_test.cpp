#include "layout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuvo {
namespace {

// A withdrawn name is no longer than the name it replaces, so that the rename needs no room the
// entry did not hold; a name too short for that keeps whole. Each is still told as withdrawn.
TEST(WithdrawnName, IsNoLongerThanTheNameAndCutAtACharacterBoundary) {
    const std::string nonce = "0123456789abcdef";
    const struct {
        const char* what;
        std::string name;
        std::string withdrawn;
    } cases[] = {
        {"a job id", "3f2b9a1c-7d4e-4f60-9a1b-2c3d4e5f6a7b",
         "3f2b9a1c-7d.0123456789abcdef.partial"},
        {"a short name, kept whole", "job", "job.0123456789abcdef.partial"},
        {"25 bytes, kept whole", std::string(25, 'x'),
         std::string(25, 'x') + ".0123456789abcdef.partial"},
        {"26 bytes", std::string(26, 'x'), "x.0123456789abcdef.partial"},
        {"a two-byte character across the cut", "x\u00e9" + std::string(24, 'x'),
         "x.0123456789abcdef.partial"},
        {"a character longer than the room", "\U0001F600" + std::string(23, 'x'),
         "\U0001F600.0123456789abcdef.partial"},
        {"a stray byte is one character", "\xff" + std::string(30, 'x'),
         "\xff" + std::string(5, 'x') + ".0123456789abcdef.partial"},
        {"the longest name", std::string(255, 'x'),
         std::string(230, 'x') + ".0123456789abcdef.partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string withdrawn = layout::withdrawnName(c.name, nonce);
        EXPECT_EQ(withdrawn, c.withdrawn);
        EXPECT_TRUE(layout::isWithdrawn(withdrawn));
        if (c.name.size() > 25 && c.what != std::string("a character longer than the room")) {
            EXPECT_LE(withdrawn.size(), c.name.size());
        }
    }
}

}  // namespace
}  // namespace zuvo
