/*
 * Pins down the path helpers with tables of input and exact expected text, covering joining,
 * standardizing and the last component. Results are compared as strings through native(), because
 * std::filesystem::path compares by component and would take "/job//0" and "/job/0" for equal.
 */
#include "file_url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zuvo::file_url {
namespace {

struct JoinCase {
    std::string base;
    std::string relative;
    std::string joined;
};

struct Case {
    std::string input;
    std::string expected;
};

// The / operator of std::filesystem::path drops the left side when the right side is absolute, so
// "/job" / "/0/a.txt" would be "/0/a.txt"; here the base must survive, at the price of a double
// slash.
TEST(FileUrlTest, AppendingNeverReplacesTheBase) {
    const JoinCase cases[] = {
        {"/store", "inbox", "/store/inbox"},
        {"/store/", "inbox", "/store/inbox"},
        {"/job", "0/a.txt", "/job/0/a.txt"},
        {"/job", "/0/a.txt", "/job//0/a.txt"},  // an absolute element is appended
        {"/job", "0//a.txt", "/job/0//a.txt"},
        {"/job", "../x", "/job/../x"},
        {"/job", "", "/job/"},
        {"store", "inbox", "store/inbox"},
        {"", "/0/a.txt", ".//0/a.txt"},  // an empty base is the current directory
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appending(c.base, c.relative).native(), c.joined)
            << c.base << " + " << c.relative;
    }
}

// Parents stop at the root, so "/../../x" gives "/x".
TEST(FileUrlTest, StandardizedDropsDotsAndEmptyComponentsAndResolvesParents) {
    const Case cases[] = {
        {"/job/0/photo.jpg", "/job/0/photo.jpg"},
        {"/job/0/../1/photo.jpg", "/job/1/photo.jpg"},
        {"/job//0/a.txt", "/job/0/a.txt"},
        {"/job/./0/./a.txt", "/job/0/a.txt"},
        {"/job/0/a.txt/", "/job/0/a.txt"},
        {"/job/.", "/job"},
        {"/job/", "/job"},
        {"/job/../x", "/x"},
        {"/job/0/../../x", "/x"},
        {"/../../x", "/x"},
        {"/", "/"},
        {"/..", "/"},
        {"/job/...", "/job/..."},  // three dots is a name
        {"/job/..x/.y", "/job/..x/.y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standardized(c.input).native(), c.expected) << c.input;
    }
}

TEST(FileUrlTest, StandardizedMakesARelativePathAbsolute) {
    const std::string cwd = std::filesystem::current_path().native();
    // In the root directory cwd is "/" itself, and prefixing it would expect "//store/inbox/x",
    // hence the empty prefix.
    EXPECT_EQ(standardized("store/inbox/../inbox/x").native(),
              (cwd == "/" ? "" : cwd) + "/store/inbox/x");
    EXPECT_EQ(standardized(".").native(), cwd);
}

// Dots are not resolved here: "/a/." yields ".", whereas a path of slashes alone yields "/".
TEST(FileUrlTest, LastPathComponentIgnoresTrailingSlashes) {
    const Case cases[] = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b//", "b"}, {"b", "b"},
        {"/", "/"},    {"//", "/"},    {"/a/.", "."},   {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastPathComponent(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace zuvo::file_url
