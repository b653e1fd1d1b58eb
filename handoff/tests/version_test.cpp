/*
 * Checks that the version is the same from the library call, the header constant, the macros and
 * the build's ZUVO_VERSION.
 */
#include <gtest/gtest.h>

#include <string>

#include "zuvo/handoff/version.hpp"

namespace zuvo {
namespace {

TEST(Version, TheLibraryTheHeadersAndTheProjectAgree) {
    EXPECT_EQ(handoffVersion(), handoffHeaderVersion);
    const HandoffVersion v = handoffVersion();
    const std::string written =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    EXPECT_EQ(written, ZUVO_VERSION);
    EXPECT_STREQ(ZUVO_HANDOFF_VERSION_STRING, ZUVO_VERSION);
    // Packs two decimal digits each for minor and patch, so 1.2.3 would be 10203.
    EXPECT_EQ(ZUVO_HANDOFF_VERSION, v.major * 10000 + v.minor * 100 + v.patch);
    EXPECT_LT(v, (HandoffVersion{v.major, v.minor, v.patch + 1}));
    EXPECT_GT(v, (HandoffVersion{v.major, v.minor - 1, v.patch + 99}));
}

}  // namespace
}  // namespace zuvo
