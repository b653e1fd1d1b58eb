// Runs the built zuvo-share: its exit status, what it prints, and the pictures it saves.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zuvo/testing/files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class Program : public ::testing::Test {
  protected:
    // Runs zuvo-share with `arguments` in an environment of the current one, less the variables
    // in `unset`, plus XDG_DATA_HOME and TMPDIR inside the test's directory.
    Result run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& unset = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            bool drop = name == "XDG_DATA_HOME" || name == "TMPDIR";
            for (const std::string& removed : unset) drop = drop || name == removed;
            if (!drop) environment.push_back(variable);
        }
        environment.push_back("XDG_DATA_HOME=" + (dir / "data").string());
        environment.push_back("TMPDIR=" + dir.string());

        std::vector<std::string> words{ZUVO_SHARE_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);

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
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    fs::path sample() {
        const fs::path file = dir / "sample.txt";
        std::ofstream(file) << "sample";
        return file;
    }

    const zuvo::testing::TempDir temp;
    const fs::path dir = temp.path();
};

TEST_F(Program, HelpAndUsageErrors) {
    const Result help = run({"--help"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zuvo-share", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const Result none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no FILE to share"), std::string::npos) << none.err;
}

TEST_F(Program, ScreenshotDrawsTheWindowOffscreenAndSendsNothing) {
    const fs::path picture = dir / "window.png";
    const Result result =
        run({"--screenshot", picture.string(), sample().string()}, {"QT_QPA_PLATFORM"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(360, 280));
    EXPECT_FALSE(fs::exists(dir / "data" / "group-containers")) << "nothing was written";
}

TEST_F(Program, WithoutADisplayItSaysSoAndSavesAPicture) {
    const Result result =
        run({sample().string()}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string said = "no display to show the window on";
    ASSERT_NE(result.err.find(said), std::string::npos) << result.err;

    std::vector<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") pictures.push_back(entry.path());
    }
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_NE(result.err.find(pictures[0].string()), std::string::npos) << "names the picture";
    EXPECT_FALSE(QImage(QString::fromStdString(pictures[0].string())).isNull());
}

}  // namespace
