/*
 * Exercises the two directions of the name escape against each other: escapedName turns arbitrary
 * bytes into printable UTF-8, and nameFromArgument turns the printed form back. One table goes
 * through both functions; malformed forms go through the second alone, which must then give no
 * value.
 */
#include "escaped_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuvo::cli {
namespace {

// Each text as the tool prints it; every printed form is valid UTF-8 and reads back as the
// bytes it stands for.
TEST(EscapedName, StandsForItselfOrIsEscapedByteForByte) {
    const struct {
        const char* what;
        std::string bytes;
        std::string printed;
    } cases[] = {
        {"a job id", "3f2b9a1c-7d4e-4f60-9a1b-2c3d4e5f6a7b",
         "3f2b9a1c-7d4e-4f60-9a1b-2c3d4e5f6a7b"},
        {"valid UTF-8 with a % inside", "caf\u00e9 50%", "caf\u00e9 50%"},
        {"a control character", "a\tb", "a\tb"},
        {"a path", "/home/me/inbox/x/0/a.txt", "/home/me/inbox/x/0/a.txt"},
        {"a Latin-1 byte", "caf\xe9", "%caf%E9"},
        {"a Latin-1 byte with a % after it", "caf\xe9 50%", "%caf%E9 50%25"},
        {"a leading %", "%41", "%%2541"},
        {"only a %", "%", "%%25"},
        {"UTF-8 kept beside a bad byte", "\u00e9\xff", "%\u00e9%FF"},
        {"a truncated sequence, each byte", "a\xe2\x82", "%a%E2%82"},
        {"an encoded surrogate", "\xed\xa0\x80", "%%ED%A0%80"},
        {"a path under a folder that isn't UTF-8", "/home/me/caf\xe9/inbox/x/0/a.txt",
         "%/home/me/caf%E9/inbox/x/0/a.txt"},
        {"NUL and a bad byte", std::string("\0\xfe", 2), std::string("%\0%FE", 5)},
    };
    // A leading % marks an escaped form, in which a literal % becomes %25: "%41" prints as
    // "%%2541" and reads back as "%41".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escapedName(c.bytes), c.printed);
        EXPECT_EQ(nameFromArgument(c.printed), c.bytes);
    }
}

TEST(EscapedName, AnArgumentThatIsNoEscapedFormNamesNothing) {
    EXPECT_EQ(nameFromArgument("%caf%e9"), "caf\xe9") << "hexadecimal digits in either case";
    // "%abc" has the mark but no escaped byte, "%ab%63" escapes a plain c, and "%caf%E" ends
    // inside an escape.
    for (const char* argument : {"%", "%abc", "%ab%63", "%caf%E", "%caf%G9", "%caf%", "%%"}) {
        EXPECT_EQ(nameFromArgument(argument), std::nullopt) << argument;
    }
}

}  // namespace
}  // namespace zuvo::cli
