// Runs the built zuvo-share: its exit status, what it prints, and the pictures it saves.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zuvo/testing/files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A status of -1 means that the program did not start or did not exit by itself, for example
// because a signal ended it. No exit status a test expects can equal it.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class Program : public ::testing::Test {
  protected:
    // Runs zuvo-share with `arguments` in an environment of the current one, less the variables
    // in `unset`, plus XDG_DATA_HOME, TMPDIR and XDG_RUNTIME_DIR (unless unset) inside the test's
    // directory and `set` ("NAME=value" each).
    Result run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& unset = {},
               const std::vector<std::string>& set = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            // Everything before the first "=" is the name: "DISPLAY=:0" gives "DISPLAY". Comparing
            // whole names keeps the removal of DISPLAY from taking WAYLAND_DISPLAY with it.
            const std::string name = variable.substr(0, variable.find('='));
            bool drop = name == "XDG_DATA_HOME" || name == "TMPDIR" || name == "XDG_RUNTIME_DIR";
            for (const std::string& removed : unset) drop = drop || name == removed;
            for (const std::string& added : set) {
                // A variable about to be set is first dropped from the inherited ones. With two
                // entries of the same name, it would be unclear which value the program reads.
                drop = drop || name == added.substr(0, added.find('='));
            }
            if (!drop) environment.push_back(variable);
        }
        environment.push_back("XDG_DATA_HOME=" + (dir / "data").string());
        environment.push_back("TMPDIR=" + dir.string());
        // Qt makes one in TMPDIR when there is none.
        fs::create_directory(dir / "runtime");
        // Qt warns on stderr about a runtime directory that others can enter, and several tests
        // expect stderr to be empty or to hold exactly one line. The directory is made even when
        // the variable is unset, and a second run in the same test finds it there already.
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        if (std::find(unset.begin(), unset.end(), "XDG_RUNTIME_DIR") == unset.end()) {
            environment.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
        }
        environment.insert(environment.end(), set.begin(), set.end());

        std::vector<std::string> words{ZUVO_SHARE_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of `words`, and those of `envp` into `environment`.
        // Both vectors must be complete before the pointers are taken, since adding a string later
        // could move the others. posix_spawn finds the end of each list by its null pointer.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);

        // The output goes to files and not through pipes, so the program cannot block on a full
        // pipe while this process waits for it to end. O_TRUNC makes each run start with empty
        // files, so a result never holds text of the run before.
        const std::string out = (dir / "out").string();
        const std::string err = (dir / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        Result result;
        // posix_spawn does not search PATH, so ZUVO_SHARE_PROGRAM has to be a path to the program.
        // It returns an error number on failure, and then there is no child to wait for and the
        // status stays -1.
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // WEXITSTATUS has a meaning just for a normal exit, hence the check with WIFEXITED
            // first.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = zuvo::testing::readFile(out);
        result.err = zuvo::testing::readFile(err);
        return result;
    }

    // What the test's directory holds besides the program's output files, by name.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            // The sample and the runtime directory are left out because the fixture makes them.
            // "data" is not, so a program that creates its XDG_DATA_HOME is caught here.
            if (name != "out" && name != "err" && name != "sample.txt" && name != "runtime") {
                names.push_back(name);
            }
        }
        // A directory iterator promises no order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path sample() {
        const fs::path file = dir / "sample.txt";
        std::ofstream(file) << "sample";
        return file;
    }

    // `temp` must be declared before `dir`, which takes its path from it.
    const zuvo::testing::TempDir temp;
    const fs::path dir = temp.path();
};

TEST_F(Program, HelpAndUsageErrors) {
    // With no display named at all, this also shows that help needs none.
    const Result help = run({"--help"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match just at the start, so this asks whether the output begins
    // with the text.
    EXPECT_EQ(help.out.rfind("Usage: zuvo-share", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const Result none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no FILE to share"), std::string::npos) << none.err;
}

TEST_F(Program, VersionIsTheProjectsOwn) {
    const Result version = run({"--version"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zuvo-share " ZUVO_SHARE_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST_F(Program, ScreenshotDrawsTheWindowOffscreenSendsNothingAndLeavesNothingElse) {
    const fs::path picture = dir / "window.png";
    // QT_QPA_PLATFORM is removed so that a platform set for the test run itself cannot be what
    // makes the picture possible.
    const Result result =
        run({"--screenshot", picture.string(), sample().string()}, {"QT_QPA_PLATFORM"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(360, 280));
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"window.png"}))
        << "no temporary file in TMPDIR";
    EXPECT_FALSE(fs::exists(dir / "data" / "group-containers")) << "nothing was written";
}

// How many pixels of a row of the picture, between two columns, stand out from its corner.
int inkBetween(const QImage& image, int top, int bottom, int left, int right) {
    // The pixel at (1, 1) stands for the background, so the result does not depend on a light or
    // dark theme. Lightness runs from 0 to 255, and a difference of more than 80 counts: on a
    // background of 255, pixels of 174 and below do. The bottom row and the right column are
    // themselves outside the area.
    const QColor background = image.pixelColor(1, 1);
    int ink = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.lightness() - background.lightness()) > 80) ++ink;
        }
    }
    return ink;
}

// Qt's own options reach Qt: -reverse lays the window out from the right, its header too.
TEST_F(Program, QtsOptionsReachQt) {
    const fs::path picture = dir / "window.png";
    for (const bool reverse : {false, true}) {
        std::vector<std::string> arguments{"-style", "fusion", "--screenshot", picture.string(),
                                           sample().string()};
        // Both rounds save to the same path, so the second picture replaces the first. The option
        // goes to the front, before the others.
        if (reverse) arguments.insert(arguments.begin(), "-reverse");
        const Result result = run(arguments, {"QT_QPA_PLATFORM"});
        ASSERT_EQ(result.status, 0) << result.err;
        QImage image(QString::fromStdString(picture.string()));
        ASSERT_FALSE(image.isNull());
        // Brings the picture to one pixel per point, so the columns below hold on a display with a
        // higher pixel ratio too.
        image = image.scaled(360, 280);
        // The header, "Send to…", 16 points from the leading edge.
        const int left = inkBetween(image, 16, 30, 16, 120);
        // The mirror image of the strip on the left: in a width of 360, columns 16 to 120 become
        // 240 to 344. Ink on the expected side and none at all on the other shows that the header
        // moved, and not just that it was drawn.
        const int right = inkBetween(image, 16, 30, 240, 344);
        EXPECT_GT(reverse ? right : left, 20);
        EXPECT_EQ(reverse ? left : right, 0);
    }

    // DISPLAY and WAYLAND_DISPLAY are both missing here, yet the message must speak of the option:
    // a platform that is named is judged before the variables are missed.
    const Result offscreen =
        run({"-platform", "offscreen", sample().string()}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(offscreen.status, 2);
    EXPECT_NE(offscreen.err.find("-platform offscreen draws the window where no one can see it"),
              std::string::npos)
        << offscreen.err;
}

struct DisplayCase {
    const char* name;
    std::vector<std::string> unset;
    std::vector<std::string> set;  // XDG_RUNTIME_DIR is the test's own: no compositor there
    const char* said;              // the cause, named
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

// Program is already a GoogleTest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second ::testing::Test base.
class DisplayProgram : public Program, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayProgram, WithoutAUsableDisplayItExitsWith2NamingTheCause) {
    const Result result = run({sample().string()}, GetParam().unset, GetParam().set);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("zuvo-share: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
    // Exactly one line break means that no warning from Qt or from a library got through beside
    // the program's own sentence.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one sentence";
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "no picture or anything else left";
}

// Variables that a case does not list are inherited, so each case removes those that could offer
// another way to a display. A Wayland name without a slash is looked up in XDG_RUNTIME_DIR, which
// run() points at an empty directory; that makes the compositor missing even on a machine that
// runs one. A new case has to keep to both rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayProgram,
    ::testing::Values(
        DisplayCase{"noDisplayAtAll",
                    {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                    {},
                    "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayCase{"missingXServer",
                    {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                    {"DISPLAY=:7193"},
                    "no X server answers at DISPLAY=:7193"},
        DisplayCase{"waylandWithoutDisplay",
                    {"DISPLAY", "QT_QPA_PLATFORM"},
                    {"WAYLAND_DISPLAY=zuvo-no-compositor"},
                    "no Wayland compositor answers at WAYLAND_DISPLAY=zuvo-no-compositor"},
        DisplayCase{"waylandWithoutRuntimeDirectory",  // libwayland's own complaint is muted
                    {"DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"},
                    {"WAYLAND_DISPLAY=zuvo-no-compositor"},
                    "XDG_RUNTIME_DIR is not set, so the Wayland compositor's socket "
                    "zuvo-no-compositor cannot be found"},
        DisplayCase{"xcbWithoutDisplay",
                    {"DISPLAY", "WAYLAND_DISPLAY"},
                    {"QT_QPA_PLATFORM=xcb"},
                    "cannot open the window: DISPLAY is not set"},
        DisplayCase{"waylandPlatformWithoutWaylandDisplay",
                    {"DISPLAY", "WAYLAND_DISPLAY"},
                    {"QT_QPA_PLATFORM=wayland"},
                    "WAYLAND_DISPLAY is not set, and no Wayland compositor answers at the "
                    "default wayland-0"},
        DisplayCase{"offscreenWithoutScreenshot",
                    {"DISPLAY", "WAYLAND_DISPLAY"},
                    {"QT_QPA_PLATFORM=offscreen"},
                    "QT_QPA_PLATFORM=offscreen draws the window where no one can see it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, FilesThatCanNeverBeSentAreRefusedBeforeTheWindowOpens) {
    fs::create_directory(dir / "photos");
    struct Case {
        fs::path file;
        const char* reason;
    };
    // The good sample comes first on the command line, so a check that stopped at the first file
    // would miss the bad one.
    for (const Case& c : {Case{dir / "missing.txt", "there is no such file"},
                          Case{dir / "photos", "it is a folder"}}) {
        // On the offscreen platform a window that opened would never close.
        const Result result =
            run({sample().string(), c.file.string()}, {}, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(result.status, 2) << c.file;
        // The locale is inherited in this run, and the curly quotes appear just where it is UTF-8.
        EXPECT_NE(result.err.find("\u201c" + c.file.string() + "\u201d: " + c.reason),
                  std::string::npos)
            << result.err;
        // The arguments were well formed, so the pointer to --help must not appear, although the
        // exit status is the 2 of a usage error.
        EXPECT_EQ(result.err.find("Try 'zuvo-share --help'"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir / "data" / "group-containers")) << "nothing was written";
}

TEST_F(Program, QuotesInAsciiWhereTheLocaleIsNotUtf8) {
    const fs::path missing = dir / "missing.txt";
    // LC_ALL outranks LC_CTYPE and LANG, so it alone decides the locale here. The C locale cannot
    // show curly quotes, and the message must come with plain ones instead of broken characters.
    const Result result = run({missing.string()}, {"LC_CTYPE", "LANG"}, {"LC_ALL=C"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "zuvo-share: cannot share \"" + missing.string() + "\": there is no such file\n");
}

}  // namespace
