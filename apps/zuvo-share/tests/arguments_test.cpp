#include "arguments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zuvo::share_app {
namespace {

namespace fs = std::filesystem;

struct FileCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<fs::path> files;  // relative ones are against the working directory
    std::optional<fs::path> screenshot;
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class FileArguments : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileArguments, BecomeAbsoluteLocations) {
    const FileCase& c = GetParam();
    const auto parsed = parseArguments(c.arguments);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed))
        << (std::holds_alternative<UsageError>(parsed) ? std::get<UsageError>(parsed).message
                                                       : "help");
    const Options& options = std::get<Options>(parsed);
    std::vector<fs::path> expected;
    for (const fs::path& file : c.files) expected.push_back(fs::absolute(file));
    EXPECT_EQ(options.files, expected);
    EXPECT_EQ(options.screenshot, c.screenshot);
}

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
        FileCase{"pathWithColon", {"notes: draft.txt"}, {"notes: draft.txt"}, std::nullopt}),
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
    const auto parsed = parseArguments(GetParam().arguments);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_EQ(std::get<UsageError>(parsed).message, GetParam().message);
}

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
        ErrorCase{"empty", {""}, "an empty FILE argument"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelpArgument, AsksForHelpWhereverItStandsBeforeDoubleDash) {
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(parseArguments({"--help"})));
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(parseArguments({"a.txt", "-h"})));
    EXPECT_NE(helpText().find("Usage: zuvo-share"), std::string::npos);
}

}  // namespace
}  // namespace zuvo::share_app
