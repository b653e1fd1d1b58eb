/*
 * Pins down how UTF-8 text is compared, ordered, keyed, repaired and cut, using small tables of
 * inputs and expected results. Equality, ordering and keys have to agree on canonical equivalence,
 * while ill-formed bytes keep their identity in them. Only the replacing function turns such bytes
 * into U+FFFD, and the cutting function treats the same ill-formed runs as single characters. The
 * tests share no state, so their order does not matter.
 */
#include "zuvo/handoff/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuvo {
namespace {

struct TextPair {
    const char* what;
    std::string a;
    std::string b;
    // Also the expected verdict of the ordering: true means that neither text sorts before the
    // other.
    bool equal;
};

TEST(TextEqual, ComparesUnderCanonicalEquivalenceWithCaseSignificant) {
    // Canonical equivalence is narrower than looking alike: U+212A decomposes to plain K and
    // matches it, but the ligature U+FB01 has only a compatibility mapping to "fi" and must stay
    // different.
    const TextPair cases[] = {
        {"byte-equal ASCII", "report.pdf", "report.pdf", true},
        {"byte-equal non-ASCII", "Zo\u00EB", "Zo\u00EB", true},
        {"empty texts", "", "", true},
        {"precomposed and decomposed", "Caf\u00E9", "Cafe\u0301", true},
        {"decomposition to ASCII: KELVIN SIGN", "\u212A", "K", true},
        {"decomposition to ASCII: GREEK QUESTION MARK", "a\u037E", "a;", true},
        {"ANGSTROM SIGN and A with ring", "\u212B", "\u00C5", true},
        {"combining marks in either order", "a\u0323\u0307", "a\u0307\u0323", true},
        {"Hangul syllable and its jamo", "\uD55C", "\u1112\u1161\u11AB", true},
        {"letter case", "phone", "Phone", false},
        {"letter case of an accented letter", "\u00E9", "\u00C9", false},
        {"different ASCII", "a.txt", "b.txt", false},
        {"a prefix", "Pixel", "Pixel 8", false},
        {"with and without an accent", "e", "\u00E9", false},
        {"compatibility-only equivalence", "\uFB01", "fi", false},
        {"invalid UTF-8 against its replacement", "a\xFF", "a\uFFFD", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textEqual(c.a, c.b), c.equal) << c.what;
        // The table lists a pair in one order only, so the swapped call is what tests symmetry.
        EXPECT_EQ(textEqual(c.b, c.a), c.equal) << c.what << " (swapped)";
        // The canonical ordering agrees: equal texts are equivalent in it, others are ordered.
        EXPECT_EQ(!canonicalLess(c.a, c.b) && !canonicalLess(c.b, c.a), c.equal) << c.what;
    }
}

TEST(TextEqual, InvalidUtf8EqualsOnlyItsOwnBytes) {
    EXPECT_TRUE(textEqual("x\xC3", "x\xC3"));
    // Replacing before comparing would turn both sides into "x" plus U+FFFD and make them equal.
    EXPECT_FALSE(textEqual("x\xC3", "x\xC4"));
}

TEST(CanonicalKey, CoincidesForEquivalentTextsAndKeepsOtherBytes) {
    EXPECT_EQ(canonicalKey("\u00C5ngstr\u00F6m"), canonicalKey("A\u030Angstro\u0308m"));
    EXPECT_EQ(canonicalKey("plain"), "plain");
    // The explicit length keeps the NUL, where a plain literal would end: a, NUL and the two bytes
    // of U+00E9 make 4.
    const std::string withNul("a\0\u00E9", 4);
    EXPECT_EQ(canonicalKey(withNul), std::string("a\0e\u0301", 5));
    EXPECT_EQ(canonicalKey("\xE9t\xE9"), "\xE9t\xE9") << "invalid UTF-8 is returned unchanged";
}

TEST(ReplacingInvalidUtf8, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
    const std::string r = "\uFFFD";
    // E2 82 could still begin a valid character, so it yields one replacement; ED cannot be
    // followed by A0, so ED A0 80 yields three. The literal before "A" is split because a hex
    // escape would absorb that letter as another digit.
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"valid text is unchanged", "a\u00E9\u20AC\U0001F600", "a\u00E9\u20AC\U0001F600"},
        {"empty", "", ""},
        {"Latin-1 byte", "caf\xE9.txt", "caf" + r + ".txt"},
        {"lone continuation byte", "\x80", r},
        {"byte never used", "\xFF\xFE", r + r},
        {"truncated at the end", "a\xE2\x82", "a" + r},
        {"truncated before ASCII",
         "\xF0\x9F\x98"
         "A",
         r + "A"},
        {"overlong two-byte form", "\xC0\xAF", r + r},
        {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"encoded surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(replacingInvalidUtf8(c.in), c.out) << c.what;
}

// A cut never splits a character: a well-formed sequence, or the bytes that one U+FFFD replaces.
TEST(PrefixAtCharacterBoundary, CutsBeforeTheCharacterThatWouldNotFit) {
    // The limit counts bytes. With "a", E2, 82, "b" and a limit of 2, the cut would fall between
    // E2 and 82, so it moves back to 1; a limit of 3 keeps both bytes, unreplaced.
    const struct {
        const char* what;
        std::string text;
        std::size_t most;
        std::string prefix;
    } cases[] = {
        {"short enough", "abc", 3, "abc"},
        {"ASCII", "abcdef", 4, "abcd"},
        {"inside a two-byte character", "a\u00e9b", 2, "a"},
        {"after a two-byte character", "a\u00e9b", 3, "a\u00e9"},
        {"inside a four-byte character", "\U0001F600x", 3, ""},
        {"a stray byte is a character", "a\xff" "b", 2, "a\xff"},
        {"inside a truncated sequence", "a\xe2\x82" "b", 2, "a"},
        {"after a truncated sequence", "a\xe2\x82" "b", 3, "a\xe2\x82"},
        {"nothing", "abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefixAtCharacterBoundary(c.text, c.most), c.prefix) << c.what;
}

}  // namespace
}  // namespace zuvo
