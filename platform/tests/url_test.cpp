/*
 * Exercises the way between URLs, their text and file paths. Text is parsed alone or against a
 * base, and what does not end as a local file path gives an empty optional. The tables compare
 * paths, so a refusal and a wrong path show up in the same check.
 */
#include "zuvo/platform/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuvo::platform {
namespace {

// Turns a refusal into nullopt, so one table field can expect either a path or a refusal. The path
// is compared as its native string, which keeps `/tmp/a/../b` distinct from `/tmp/b`.
std::optional<std::string> pathOf(const std::optional<URL>& url) {
    if (!url) return std::nullopt;
    return url->path().native();
}

TEST(URLFromDataRepresentation, DecodesFileURLsAndRefusesEverythingElse) {
    struct Case {
        std::string data;
        std::optional<std::string> path;
    };
    // Escapes are decoded once: `100%25` gives `100%`, and `%2F` becomes an ordinary slash. An
    // escape that is cut short, has wrong digits or stands for a null byte refuses the whole text.
    // The explicit length of 15 keeps the null byte and the `b` after it, where the literal alone
    // would end early.
    const Case cases[] = {
        {"file:///home/a%20b.txt", "/home/a b.txt"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"FILE://LocalHost/tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"file:///", "/"},
        {"file:///tmp/caf%C3%A9", "/tmp/caf\xC3\xA9"},
        {"file:///tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
        {"file:///tmp/100%25", "/tmp/100%"},
        {"file:///tmp/a%2Fb", "/tmp/a/b"},
        {"file:///tmp/x?query=1#fragment", "/tmp/x"},
        {"file:///tmp/a/../b", "/tmp/a/../b"},  // kept as it is: ".." may follow a link
        {"https://example.com/a.txt", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"file://server/share/x", std::nullopt},
        {"file:relative/x", std::nullopt},
        {"file://", std::nullopt},
        {"/tmp/x", std::nullopt},  // no scheme and nothing to resolve it against
        {"", std::nullopt},
        {"file:///tmp/%zz", std::nullopt},
        {"file:///tmp/%2", std::nullopt},
        {"file:///tmp/%", std::nullopt},
        {"file:///tmp/%00x", std::nullopt},
        {"file:///tmp/a\nb", std::nullopt},
        {std::string("file:///tmp/a\0b", 15), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathOf(URL::fromDataRepresentation(Data(c.data), nullptr, false)), c.path)
            << c.data;
    }
}

TEST(URLFromString, ResolvesReferencesAgainstABase) {
    const URL base = *URL::fromString("file:///home/u/docs/a%20b.txt");
    struct Case {
        std::string reference;
        std::optional<std::string> path;
    };
    // A relative reference replaces the last segment of the base: `c.txt` lands in `/home/u/docs`,
    // `../c` one level up. Dot segments are removed here, unlike in the absolute text above. An
    // empty reference, or a fragment alone, keeps the path of the base.
    const Case cases[] = {
        {"c.txt", "/home/u/docs/c.txt"},
        {"../c", "/home/u/c"},
        {"./sub/../d%20e", "/home/u/docs/d e"},
        {"/etc/x", "/etc/x"},
        {"", "/home/u/docs/a b.txt"},
        {"#top", "/home/u/docs/a b.txt"},
        {"//localhost/y", "/y"},
        {"//elsewhere/y", std::nullopt},
        {"file:///z", "/z"},
        {"http://h/z", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathOf(URL::fromString(c.reference, &base)), c.path) << c.reference;
        // The data representation resolves the same way, whatever the absolute flag says.
        EXPECT_EQ(pathOf(URL::fromDataRepresentation(Data(c.reference), &base, true)), c.path)
            << c.reference;
    }
}

TEST(URLText, EncodesWhatAPathCannotCarryAndReadsBackTheSamePath) {
    // Several of these characters have a meaning in a URL: left bare, `#` or `?` would end the
    // path and `%` would begin an escape.
    const std::string paths[] = {
        "/home/a b.txt", "/tmp/100% #1?.txt", "/tmp/caf\xC3\xA9/x", "/tmp/semi;colon=@!", "/",
    };
    for (const std::string& path : paths) {
        const std::optional<URL> url = URL::fileURL(path);
        ASSERT_TRUE(url) << path;
        const std::optional<URL> back =
            URL::fromDataRepresentation(url->dataRepresentation(), nullptr, false);
        EXPECT_EQ(pathOf(back), path) << url->absoluteString();
    }
    EXPECT_EQ(URL::fileURL("/home/a b.txt")->absoluteString(), "file:///home/a%20b.txt");
    EXPECT_EQ(URL::fileURL("/tmp/caf\xC3\xA9")->absoluteString(), "file:///tmp/caf%C3%A9");
}

TEST(URLFileURL, TakesOnlyAbsolutePaths) {
    EXPECT_FALSE(URL::fileURL("relative/x"));
    EXPECT_FALSE(URL::fileURL(""));
    // The length of 8 carries the null byte into the string, so the refusal is for that byte and
    // not for the path before it.
    EXPECT_FALSE(URL::fileURL(std::string("/tmp/a\0b", 8)));
    EXPECT_EQ(pathOf(URL::fileURL("/tmp/x")), "/tmp/x");
}

}  // namespace
}  // namespace zuvo::platform
