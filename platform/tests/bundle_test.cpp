/*
 * Checks the main bundle's info dictionary: the application group it ships with, and replacing the
 * values at run time. The main bundle is shared by the process, so the test that replaces its
 * dictionary puts the shipped one back.
 */
#include "zuvo/platform/bundle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zuvo/platform/app_group.hpp"

namespace zuvo::platform {
namespace {

TEST(MainBundle, ShipsTheApplicationGroupOfThisBuild) {
    const auto value = shippedInfoDictionary().at("AppGroupIdentifier");
    ASSERT_TRUE(std::holds_alternative<std::string>(value));
    EXPECT_EQ(std::get<std::string>(value), defaultAppGroupIdentifier());
    EXPECT_EQ(Bundle::main().objectForInfoDictionaryKey("AppGroupIdentifier"), value);
}

TEST(MainBundle, ItsDictionaryCanBeReplacedWithValuesOfAnyKind) {
    // A copy taken before the change. The checks up to the restore are EXPECTs, which carry on
    // after a failure, so the dictionary is put back even then.
    const InfoDictionary shipped = Bundle::main().infoDictionary();
    Bundle::main().setInfoDictionary({{"AppGroupIdentifier", std::int64_t{42}}, {"Flag", true}});
    EXPECT_EQ(Bundle::main().objectForInfoDictionaryKey("AppGroupIdentifier"),
              InfoValue(std::int64_t{42}));
    EXPECT_EQ(Bundle::main().objectForInfoDictionaryKey("Flag"), InfoValue(true));
    EXPECT_FALSE(Bundle::main().objectForInfoDictionaryKey("Missing"));
    Bundle::main().setInfoDictionary(shipped);
    EXPECT_EQ(Bundle::main().infoDictionary(), shipped);
}

}  // namespace
}  // namespace zuvo::platform
