/*
 * Feeds literal names to the functions that decide what a delivered file or folder is called.
 * safeEntryName reduces any input to one visible path component and may leave nothing.
 * deviceFolderName and textFileName use a fallback where nothing usable remains, and numberedName
 * tells copies apart. Lengths are counted in bytes, and a number added later must still fit the
 * same limit.
 */
#include "delivered_names.hpp"

#include <gtest/gtest.h>

namespace zuvo::companion {
namespace {

struct NameCase {
    std::string given;
    std::string safe;
};

TEST(DeliveredNames, SafeEntryNamesAreOneVisibleNameWithinTheLimit) {
    // In the fifth case the slashes become dashes, giving "..-..-etc-passwd", and then the leading
    // dots go. A byte that is not UTF-8 turns into U+FFFD, which takes three bytes.
    const std::vector<NameCase> cases = {
        {"photo.jpg", "photo.jpg"},
        {"a/b", "a-b"},
        {"..", ""},
        {".", ""},
        {"../../etc/passwd", "-..-etc-passwd"},
        {".hidden", "hidden"},
        {"line\nbreak\ttab", "line break tab"},
        {"bell\x07", "bell"},
        {"caf\xe9", "caf\xef\xbf\xbd"},
        {"c1\xc2\x85x", "c1 x"},
        {"  spaced  ", "spaced"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safeEntryName(c.given), c.safe) << c.given;
    }
    // Cut between characters: "é" is two bytes.
    EXPECT_EQ(safeEntryName(std::string(3, 'a') + "\xc3\xa9", 4), "aaa");
    EXPECT_EQ(safeEntryName(std::string(300, 'x')).size(), maxNameBytes);
}

TEST(DeliveredNames, DeviceFoldersFallBackToTheShortIdAndStayShort) {
    EXPECT_EQ(deviceFolderName("Pixel 8", "ABCDEFG"), "Pixel 8");
    EXPECT_EQ(deviceFolderName("..", "ABCDEFG"), "ABCDEFG");
    EXPECT_EQ(deviceFolderName("", "ABCDEFG"), "ABCDEFG");
    // The slash becomes a dash, so the name is not empty and the fallback is not used.
    EXPECT_EQ(deviceFolderName("/", "ABCDEFG"), "-");
    EXPECT_LE(deviceFolderName(std::string(200, 'n'), "ABCDEFG").size(), 64u);
}

TEST(DeliveredNames, TextsAreNamedFromTheirFirstWords) {
    EXPECT_EQ(textFileName("Call me when you land"), "Call me when you land.txt");
    EXPECT_EQ(textFileName("  Hello.\nSecond line"), "Hello. Second line.txt");
    EXPECT_EQ(textFileName("Done!"), "Done.txt");
    EXPECT_EQ(textFileName("\n\t "), "Text.txt");
    EXPECT_EQ(textFileName("..."), "Text.txt");
    // Eight words make 39 characters and a ninth would make 44, past the 40 that the single long
    // word below is cut to.
    EXPECT_EQ(textFileName("one two three four five six seven eight nine ten eleven"),
              "one two three four five six seven eight.txt");
    EXPECT_EQ(textFileName(std::string(100, 'w')), std::string(40, 'w') + ".txt");
}

TEST(DeliveredNames, CopiesAreNumberedBeforeTheExtension) {
    EXPECT_EQ(numberedName("photo.jpg", 1), "photo.jpg");
    EXPECT_EQ(numberedName("photo.jpg", 2), "photo (2).jpg");
    EXPECT_EQ(numberedName("archive.tar.gz", 3), "archive.tar (3).gz");
    EXPECT_EQ(numberedName("README", 2), "README (2)");
    EXPECT_EQ(numberedName(".bashrc", 2), ".bashrc (2)");
    const std::string longest = std::string(251, 'x') + ".jpg";
    // The number is paid for by the stem: 246 of the 251 x, five bytes of " (12)" and four of
    // ".jpg" make 255.
    const std::string numbered = numberedName(longest, 12);
    EXPECT_EQ(numbered.size(), maxNameBytes);
    EXPECT_TRUE(numbered.ends_with("x (12).jpg"));
    // An extension that leaves no room for the number is cut as the rest of the name.
    const std::string allExtension = "a." + std::string(253, 'e');
    EXPECT_EQ(numberedName(allExtension, 2), "a." + std::string(249, 'e') + " (2)");
}

}  // namespace
}  // namespace zuvo::companion
