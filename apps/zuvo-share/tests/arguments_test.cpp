/*
 * Checks the command line reader and the check on files to share, mostly through tables of cases.
 * Accepted arguments are compared with the complete list of files and the screenshot path, refused
 * ones with the complete text of the exception, so rewording a message means changing its case
 * here. Qt's options have a table of their own, because they are split between two fields. The
 * file checks work on real files, folders and links in a temporary directory.
 */
#include "arguments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuvo/testing/files.hpp"

namespace zuvo::share_app {
namespace {

namespace fs = std::filesystem;

struct FileCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<fs::path> files;  // relative ones are against the working directory
    std::optional<fs::path> screenshot;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails,
// instead of dumping the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class FileArguments : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileArguments, BecomeAbsoluteLocations) {
    const FileCase& c = GetParam();
    const auto parsed = parseArguments(c.arguments);
    // Must be an ASSERT: with a help or version request, std::get below would throw instead of
    // reporting the failure.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << "help or version";
    const Options& options = std::get<Options>(parsed);
    std::vector<fs::path> expected;
    // fs::absolute leaves an absolute path alone and puts the working directory before a relative
    // one, so "/tmp/a.txt" stays as it is while "b c.txt" gains a prefix. The screenshot path
    // below is compared as it was typed, without this step.
    for (const fs::path& file : c.files) expected.push_back(fs::absolute(file));
    EXPECT_EQ(options.files, expected);
    EXPECT_EQ(options.screenshot, c.screenshot);
}

// The URL cases show percent decoding: %20 becomes a space and %23 a "#". A colon alone does not
// make a URL, so "notes: draft.txt" stays a path. The last case holds bytes that are not valid
// UTF-8 and must come through unchanged. When adding such names, remember that a \x escape takes
// in every hex digit after it, so the next character must not be one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileArguments,
    ::testing::Values(
        FileCase{"paths", {"/tmp/a.txt", "b c.txt"}, {"/tmp/a.txt", "b c.txt"}, std::nullopt},
        FileCase{"fileUrls",
                 {"file:///home/u/a%20b.txt", "file://localhost/tmp/x%23y"},
                 {"/home/u/a b.txt", "/tmp/x#y"},
                 std::nullopt},
        FileCase{"dashAfterDoubleDash",
                 {"--", "-report.pdf", "--help"},
                 {"-report.pdf", "--help"},
                 std::nullopt},
        FileCase{"screenshot", {"--screenshot", "out.png", "a"}, {"a"}, fs::path("out.png")},
        FileCase{"screenshotWithEquals", {"--screenshot=out.png", "a"}, {"a"}, fs::path("out.png")},
        FileCase{"pathWithColon", {"notes: draft.txt"}, {"notes: draft.txt"}, std::nullopt},
        FileCase{"optionsAfterFiles",
                 {"a", "--screenshot", "out.png", "b"},
                 {"a", "b"},
                 fs::path("out.png")},
        FileCase{"singleDashIsAFile", {"-"}, {"-"}, std::nullopt},
        FileCase{"fileUrlInCapitals",
                 {"FILE:///tmp/a.txt", "File:///b"},
                 {"/tmp/a.txt", "/b"},
                 std::nullopt},
        FileCase{"bytesThatAreNotUtf8",
                 {"caf\xe9 \xff.txt", "--screenshot", "\xe9.png"},
                 {"caf\xe9 \xff.txt"},
                 fs::path("\xe9.png")}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class BadArguments : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadArguments, AreUsageErrors) {
    try {
        parseArguments(GetParam().arguments);
        // Reached just when parseArguments returns. An exception of another type passes the catch
        // below and fails the test as well.
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refusal) {
        EXPECT_EQ(std::string(refusal.what()), GetParam().message);
    }
}

// Some cases mark a border. "--screenshot=" with nothing after it is refused like a missing value.
// "-reverse=yes" is refused under the name alone, without "=yes", since that option takes no
// value. "-hello" must not be read as -h.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        ErrorCase{"noFiles", {}, "no FILE to share"},
        ErrorCase{"onlyOptions", {"--screenshot", "x.png"}, "no FILE to share"},
        ErrorCase{"unknownOption", {"--bogus", "a"}, "unknown option: --bogus"},
        ErrorCase{"screenshotWithoutFile", {"a", "--screenshot"}, "--screenshot needs a FILE"},
        ErrorCase{"remoteUrl",
                  {"sftp://host/a.txt"},
                  "only local files can be shared: sftp://host/a.txt"},
        ErrorCase{"otherHost",
                  {"file://elsewhere/a.txt"},
                  "not a local file URL: file://elsewhere/a.txt"},
        ErrorCase{"relativeFileUrl", {"file:a.txt"}, "not a local file URL: file:a.txt"},
        ErrorCase{"empty", {""}, "an empty FILE argument"},
        ErrorCase{"emptyScreenshot", {"--screenshot=", "a"}, "--screenshot needs a FILE"},
        ErrorCase{"unknownShortOption", {"-x", "a"}, "unknown option: -x"},
        ErrorCase{"qtOptionWithoutValue", {"a", "-style"}, "-style needs a value"},
        ErrorCase{"qtFlagWithAValue", {"-reverse=yes", "a"}, "unknown option: -reverse"},
        ErrorCase{
            "qtOptionThatLoadsCode", {"-plugin", "evdevmouse", "a"}, "unknown option: -plugin"},
        ErrorCase{"qtPathForPlugins",
                  {"-platformpluginpath", "/tmp", "a"},
                  "unknown option: -platformpluginpath"},
        ErrorCase{"aWordHoldingAnH", {"-hello", "a"}, "unknown option: -hello"}),
    [](const auto& info) { return std::string(info.param.name); });

// Qt's options for the window reach Qt as Qt reads them, in their order, wherever they stand
// before "--"; -platform is kept apart, for the program to judge the display by.
TEST(QtArguments, GoToQtAsQtReadsThem) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> qt;
        std::optional<std::string> platform;
        std::vector<fs::path> files;
    };
    // Two dashes become one and "=" splits an option in two: "--style=fusion" is expected as
    // "-style", "fusion". The file "a" may stand before, between or after the options without
    // changing their order. In the last case "--" comes first, so both words that look like
    // options are files and Qt gets nothing.
    const Case cases[] = {
        {{"-reverse", "a"}, {"-reverse"}, std::nullopt, {"a"}},
        {{"a", "--reverse", "-style", "fusion"},
         {"-reverse", "-style", "fusion"},
         std::nullopt,
         {"a"}},
        {{"--style=fusion", "-stylesheet=look.qss", "a"},
         {"-style", "fusion", "-stylesheet", "look.qss"},
         std::nullopt,
         {"a"}},
        {{"-platform", "wayland", "a", "-qwindowgeometry", "+10+20"},
         {"-qwindowgeometry", "+10+20"},
         "wayland",
         {"a"}},
        {{"-display", ":1", "-platformtheme", "gtk3", "a"},
         {"-display", ":1", "-platformtheme", "gtk3"},
         std::nullopt,
         {"a"}},
        {{"--", "-reverse", "-style"}, {}, std::nullopt, {"-reverse", "-style"}},
    };
    for (const Case& c : cases) {
        const auto parsed = parseArguments(c.arguments);
        ASSERT_TRUE(std::holds_alternative<Options>(parsed));
        const Options& options = std::get<Options>(parsed);
        EXPECT_EQ(options.qtArguments, c.qt);
        EXPECT_EQ(options.platform, c.platform);
        std::vector<fs::path> expected;
        for (const fs::path& file : c.files) expected.push_back(fs::absolute(file));
        EXPECT_EQ(options.files, expected);
    }
}

TEST(HelpArgument, AsksForHelpWhereverItStandsBeforeDoubleDash) {
    // A bare --help and a -h after a file are both taken as requests for help, although the first
    // names no file, which would otherwise be an error.
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(parseArguments({"--help"})));
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(parseArguments({"a.txt", "-h"})));
    EXPECT_NE(helpText().find("Usage: zuvo-share"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<VersionRequest>(parseArguments({"--version"})));
    // ZUVO_SHARE_VERSION has to be a string literal, as it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(versionText(), "zuvo-share " ZUVO_SHARE_VERSION "\n");
}

class ShareableFiles : public ::testing::Test {
  protected:
    // Returns the refusal's text, or "" when the files are accepted. A good file goes first in the
    // list, so a refusal has to come from looking past it and has to name the second.
    std::string refusalFor(const fs::path& file) {
        try {
            checkShareable({regular, file});
        } catch (const std::invalid_argument& refusal) {
            return refusal.what();
        }
        return "";
    }

    // The order of these three members matters: they are initialised from top to bottom, `dir`
    // reads `temp`, and the lambda for `regular` writes into `dir`.
    const zuvo::testing::TempDir temp;
    const fs::path dir = temp.path();
    const fs::path regular = [this] {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(dir / "a.txt") << "a";
        return dir / "a.txt";
    }();
};

TEST_F(ShareableFiles, AreRegularFilesOrLinksToThem) {
    fs::create_symlink(regular, dir / "link");
    EXPECT_EQ(refusalFor(dir / "link"), "");
}

TEST_F(ShareableFiles, RefusalsNameThePathAndTheReason) {
    fs::create_directory(dir / "photos");
    // A link can be made to a target that does not exist. Because links are followed, it is
    // refused as a missing file, but under the link's own path and not that of "gone".
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(
        refusalFor(dir / "missing.txt"),
        "cannot share \u201c" + (dir / "missing.txt").string() + "\u201d: there is no such file");
    EXPECT_EQ(refusalFor(dir / "dangling"), "cannot share \u201c" + (dir / "dangling").string() +
                                                "\u201d: there is no such file");
    EXPECT_EQ(refusalFor(dir / "photos"), "cannot share \u201c" + (dir / "photos").string() +
                                              "\u201d: it is a folder; choose the files inside it");
    // /dev/null exists and is no folder, so it gets past the other two reasons and reaches the
    // last one.
    EXPECT_EQ(refusalFor("/dev/null"),
              "cannot share \u201c/dev/null\u201d: it is not a regular file");
}

}  // namespace
}  // namespace zuvo::share_app
