/*
 * Checks that quotation marks follow the character set of the locale: curly ones with UTF-8,
 * straight ones otherwise. The cases switch back and forth within one process, so the answer has
 * to follow the environment at the time of the call and cannot be kept from the first one.
 */
#include "zuvo/platform/quotation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zuvo/testing/environment.hpp"

namespace zuvo::platform {
namespace {

using zuvo::testing::ScopedVariable;

TEST(Quotation, FollowsTheCharacterSetOfTheLocaleTheEnvironmentNames) {
    struct Case {
        std::optional<std::string> all, ctype, lang;
        bool utf8;
    };
    const Case cases[] = {
        {"C.UTF-8", std::nullopt, std::nullopt, true},
        {"C", std::nullopt, std::nullopt, false},
        {"POSIX", "C.UTF-8", "C.UTF-8", false},  // LC_ALL wins
        {std::nullopt, "C.UTF-8", "C", true},    // then LC_CTYPE
        {std::nullopt, std::nullopt, "C.UTF-8", true},
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"", "", "C.utf8", true},                                 // empty counts as unset
        {"xx_NOWHERE.UTF-8", std::nullopt, std::nullopt, false},  // not installed: C
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.all.value_or("-") + " " + c.ctype.value_or("-") + " " +
                     c.lang.value_or("-"));
        const ScopedVariable all("LC_ALL", c.all), ctype("LC_CTYPE", c.ctype), lang("LANG", c.lang);
        EXPECT_EQ(localeUsesUtf8(), c.utf8);
        EXPECT_EQ(quoted("a b"), c.utf8 ? "\u201Ca b\u201D" : "\"a b\"");
        // Without UTF-8 only the double marks are replaced; the apostrophe and the accented letter
        // stay, so the result need not be ASCII.
        EXPECT_EQ(
            withLocaleQuotes("\u201Ca\u201D isn\u2019t \u201C\u00E9\u201D"),
            c.utf8 ? "\u201Ca\u201D isn\u2019t \u201C\u00E9\u201D" : "\"a\" isn\u2019t \"\u00E9\"");
    }
}

}  // namespace
}  // namespace zuvo::platform
