// The share window with many paired devices, as users meet it: the real window over a real
// store, drawn on Qt's offscreen platform (unless QT_QPA_PLATFORM says otherwise).
//
//   share_window_bench [benchmark flags]
//
// Benchmarks, each at 3, 1,000 and 10,000 devices:
//   open/N     from reading the store to the first complete drawing of the window, in-process;
//              rss_MiB is what the open window adds to the process's resident memory
//   toggle/N   a click on a row until the window is drawn again (one frame is 16 ms)
//   program/N  `zuvo-share --screenshot` over that store, start to exit
//   against_minimal/N   the same program and bench/minimal_list_dialog.cpp (a Qt dialog with a
//              QListWidget of the same rows, drawn once and saved likewise) run in turn, start to
//              exit and peak resident memory of each: medians, and ours over theirs (at 10, 1,000
//              and 10,000 devices)
//   key/NAME/N a key on the focused row until the window is drawn again: Down, PageDown, End
//              (and Home back), and a letter that finds the next name
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "share_session.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/app_group.hpp"
#include "zuvo/share/share_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zuvo::HandoffDevice;
using zuvo::share_app::ShareSession;

// A store of `count` devices in the application group's container in a data directory of its own
// under `dir`: the first is a connected favourite, every third is not nearby. Returns the data
// directory.
fs::path makeStore(const fs::path& dir, int count) {
    const fs::path dataHome = dir / ("data-" + std::to_string(count));
    const auto container =
        zuvo::platform::containerIn(dataHome, zuvo::platform::defaultAppGroupIdentifier());
    if (!container) throw std::runtime_error("no application group container");
    std::vector<HandoffDevice> devices;
    for (int i = 0; i < count; ++i) {
        devices.emplace_back("device-" + std::to_string(i), "Device number " + std::to_string(i),
                             i % 3 != 2, i == 0);
    }
    zuvo::HandoffStore(*container).writeDevices(devices);
    return dataHome;
}

// Resident memory of this process, in bytes.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The window's environment over the store that makeStore() made in `dataHome`.
zuvo::ShareEnvironment over(const fs::path& dataHome) {
    zuvo::ShareEnvironment environment;
    environment.locateStore = [dataHome] {
        return zuvo::HandoffStore(
            *zuvo::platform::containerIn(dataHome, zuvo::platform::defaultAppGroupIdentifier()));
    };
    return environment;
}

void drawNow(ShareSession& session) {
    session.settle();
    session.window().repaint();
}

void openWindow(benchmark::State& state, const fs::path& dir, const fs::path& file) {
    const fs::path dataHome = makeStore(dir, static_cast<int>(state.range(0)));
    double added = 0;
    for (auto _ : state) {
        const double before = residentBytes();
        const auto start = Clock::now();
        std::optional<ShareSession> session(std::in_place, std::vector<fs::path>{file},
                                            over(dataHome));
        session->window().show();
        session->waitUntilFilesCounted();
        drawNow(*session);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        added = residentBytes() - before;
        session.reset();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rss_MiB"] = added / (1 << 20);
}

// The first row on screen that can be toggled.
QAbstractButton* toggleableRow(QDialog& window) {
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->isCheckable() && button->isEnabled() && button->isVisible()) return button;
    }
    return nullptr;
}

void toggleRow(benchmark::State& state, const fs::path& dir, const fs::path& file) {
    ShareSession session({file}, over(makeStore(dir, static_cast<int>(state.range(0)))));
    session.window().show();
    session.waitUntilFilesCounted();
    drawNow(session);
    for (auto _ : state) {
        QAbstractButton* row = toggleableRow(session.window());
        if (!row) {
            state.SkipWithError("no row to toggle");
            break;
        }
        const auto start = Clock::now();
        QTest::mouseClick(row, Qt::LeftButton);
        drawNow(session);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void runProgram(benchmark::State& state, const fs::path& dir, const fs::path& file) {
    // The program finds the store where the user's data directory says.
    ::setenv("XDG_DATA_HOME", makeStore(dir, static_cast<int>(state.range(0))).c_str(), 1);
    const std::string picture = (dir / "window.png").string();
    std::vector<std::string> words{ZUVO_SHARE_PROGRAM, "--screenshot", picture, file.string()};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        const auto start = Clock::now();
        pid_t child = 0;
        if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start zuvo-share");
            break;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("zuvo-share --screenshot failed");
            break;
        }
    }
}

// Runs programs from a small process forked before the bench has grown: the kernel counts in a
// child's peak resident memory what its parent had when it forked (or, spawned, until it ran
// the program), which would be the bench's own. Requests and replies go through pipes.
class Launcher {
  public:
    Launcher() {
        int requests[2], replies[2];
        if (::pipe(requests) != 0 || ::pipe(replies) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(requests[1]);
            ::close(replies[0]);
            serve(requests[0], replies[1]);
            std::_Exit(0);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        to_ = requests[1];
        from_ = replies[0];
    }
    ~Launcher() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    // Runs `words` with XDG_DATA_HOME set to `dataHome`: its time from start to exit (s) and
    // peak resident memory (bytes); none when it could not run or failed.
    std::optional<std::pair<double, double>> run(const std::string& dataHome,
                                                 const std::vector<std::string>& words) {
        std::string request = dataHome + '\0';
        for (const std::string& word : words) request += word + '\0';
        const std::uint32_t size = static_cast<std::uint32_t>(request.size());
        if (!writeAll(to_, &size, sizeof size) || !writeAll(to_, request.data(), size)) return {};
        Reply reply{};
        if (!readAll(from_, &reply, sizeof reply) || !reply.ok) return {};
        return std::pair(reply.seconds, reply.peakBytes);
    }

  private:
    struct Reply {
        double seconds;
        double peakBytes;
        bool ok;
    };

    static bool writeAll(int fd, const void* data, std::size_t size) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd, at, size);
            if (n <= 0) return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool readAll(int fd, void* data, std::size_t size) {
        char* at = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::read(fd, at, size);
            if (n <= 0) return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    static void serve(int in, int out) {
        std::uint32_t size = 0;
        while (readAll(in, &size, sizeof size)) {
            std::string request(size, '\0');
            if (!readAll(in, request.data(), size)) return;
            std::vector<std::string> words;
            for (std::size_t start = 0; start < request.size();) {
                const std::size_t end = request.find('\0', start);
                words.push_back(request.substr(start, end - start));
                start = end + 1;
            }
            Reply reply{0, 0, false};
            if (words.size() >= 2) {
                ::setenv("XDG_DATA_HOME", words.front().c_str(), 1);
                std::vector<char*> argv;
                for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(words[i].data());
                argv.push_back(nullptr);
                const auto start = Clock::now();
                const pid_t child = ::fork();
                if (child == 0) {
                    ::execv(argv[0], argv.data());
                    std::_Exit(127);
                }
                int status = 0;
                struct rusage usage {};
                if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
                    reply.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                    reply.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;
                    reply.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                }
            }
            if (!writeAll(out, &reply, sizeof reply)) return;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

Launcher* launcher = nullptr;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void againstMinimal(benchmark::State& state, const fs::path& dir, const fs::path& file) {
    const fs::path dataHome = makeStore(dir, static_cast<int>(state.range(0)));
    const auto container =
        zuvo::platform::containerIn(dataHome, zuvo::platform::defaultAppGroupIdentifier());
    const std::string devices = (*container / "devices.json").string();
    const std::string picture = (dir / "window.png").string();
    std::vector<double> ourTimes, theirTimes, ourMemory, theirMemory;
    for (auto _ : state) {
        const auto ours =
            launcher->run(dataHome, {ZUVO_SHARE_PROGRAM, "--screenshot", picture, file.string()});
        const auto theirs = launcher->run(dataHome, {ZUVO_MINIMAL_DIALOG, devices, picture});
        if (!ours || !theirs) {
            state.SkipWithError("a program failed");
            break;
        }
        state.SetIterationTime(ours->first);
        ourTimes.push_back(ours->first);
        theirTimes.push_back(theirs->first);
        ourMemory.push_back(ours->second);
        theirMemory.push_back(theirs->second);
    }
    if (ourTimes.empty()) return;
    state.counters["ours_ms"] = median(ourTimes) * 1e3;
    state.counters["minimal_ms"] = median(theirTimes) * 1e3;
    state.counters["time_ratio"] = median(ourTimes) / median(theirTimes);
    state.counters["ours_MiB"] = median(ourMemory) / (1 << 20);
    state.counters["minimal_MiB"] = median(theirMemory) / (1 << 20);
    state.counters["memory_ratio"] = median(ourMemory) / median(theirMemory);
}

void moveByKey(benchmark::State& state, const fs::path& dir, const fs::path& file, Qt::Key key) {
    ShareSession session({file}, over(makeStore(dir, static_cast<int>(state.range(0)))));
    session.window().show();
    session.waitUntilFilesCounted();
    drawNow(session);
    for (auto _ : state) {
        if (!qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
            state.SkipWithError("no row has the focus");
            break;
        }
        const auto start = Clock::now();
        QTest::keyClick(QApplication::focusWidget(), key);
        drawNow(session);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // End goes back to the top with Home, PageDown and Down from the top again, untimed.
        state.PauseTiming();
        if (key != Qt::Key_D) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        drawNow(session);
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Launcher programs;  // before the bench grows
    launcher = &programs;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    std::string pattern = (fs::temp_directory_path() / "zuvo-window-bench-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) {
        std::perror("share_window_bench: cannot create its directory");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path file = dir / "report.pdf";
    std::ofstream(file) << "report";

    const auto each = [](benchmark::internal::Benchmark* bench) {
        bench->Arg(3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();
    };
    each(benchmark::RegisterBenchmark(
        "open", [&](benchmark::State& state) { openWindow(state, dir, file); }));
    each(benchmark::RegisterBenchmark(
        "toggle", [&](benchmark::State& state) { toggleRow(state, dir, file); }));
    each(benchmark::RegisterBenchmark(
        "program", [&](benchmark::State& state) { runProgram(state, dir, file); }));
    benchmark::RegisterBenchmark("against_minimal",
                                 [&](benchmark::State& state) { againstMinimal(state, dir, file); })
        ->Arg(10)
        ->Arg(1000)
        ->Arg(10000)
        ->Iterations(9)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    for (const auto& [name, key] :
         {std::pair("Down", Qt::Key_Down), std::pair("PageDown", Qt::Key_PageDown),
          std::pair("End", Qt::Key_End), std::pair("letter", Qt::Key_D)}) {
        benchmark::RegisterBenchmark(
            (std::string("key/") + name).c_str(),
            [&, key = key](benchmark::State& state) { moveByKey(state, dir, file, key); })
            ->Arg(1000)
            ->Arg(10000)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
