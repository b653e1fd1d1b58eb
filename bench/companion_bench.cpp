// zuvo-companion against Syncthing alone, as the programs run: two real Syncthing instances on
// 127.0.0.1, "desk" and "phone", and the real zuvo-companion. Each row is the companion's time
// against a file dropped into a folder that the desk shares with the phone, with one scan
// asked for it (what Syncthing does with no companion at its quickest), as medians of
// interleaved rounds, and their ratio.
//
//   build/bench/companion_bench [--rounds=N] [--jobs=N] [--idle-seconds=N] [--large-gib=N]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion_process.hpp"
#include "zuvo/handoff/store.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zuvo::HandoffStore;
using zuvo::companion::testing::DeskAndPhone;
using zuvo::companion::testing::eventually;

struct Options {
    int rounds = 5;
    int jobs = 1000;
    int idleSeconds = 60;
    int largeGib = 4;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Waits, looking every 2 ms, until `path` holds `size` bytes; the seconds since `start`.
double arrival(const std::filesystem::path& path, std::uintmax_t size, Clock::time_point start) {
    std::error_code error;
    while (std::filesystem::file_size(path, error) != size || error) {
        if (secondsSince(start) > 120) return -1;
        std::this_thread::sleep_for(2ms);
    }
    return secondsSince(start);
}

// The number of regular files in `folder` (Syncthing's own entries aside).
std::size_t filesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && !entry.path().filename().native().starts_with(".st")) {
            ++count;
        }
    }
    return count;
}

// A folder of the desk's shared with the phone alone, as a user would set one up, accepted on
// the phone; its path on the desk and on the phone.
std::pair<std::filesystem::path, std::filesystem::path> handFolder(DeskAndPhone& p,
                                                                   const std::string& id) {
    const auto path = p.directory() / "by-hand" / id;
    std::filesystem::create_directories(path);
    nlohmann::json folder =
        nlohmann::json::parse(p.desk().rest("GET", "/rest/config/defaults/folder"));
    folder["id"] = id;
    folder["label"] = id;
    folder["path"] = path.native();
    folder["type"] = "sendonly";
    folder["devices"] = {{{"deviceID", p.desk().deviceId()}}, {{"deviceID", p.phone().deviceId()}}};
    p.desk().rest("POST", "/rest/config/folders", folder.dump());
    std::filesystem::path onPhone;
    eventually([&] {
        for (const auto& f : nlohmann::json::parse(p.phone().rest("GET", "/rest/config/folders"))) {
            if (f.value("id", "") == id) onPhone = f.value("path", "");
        }
        return !onPhone.empty();
    });
    return {path, onPhone};
}

void scan(DeskAndPhone& p, const std::string& folder, const std::string& sub) {
    p.desk().rest("POST", "/rest/db/scan?folder=" + folder + (sub.empty() ? "" : "&sub=" + sub));
}

void row(const std::string& what, double ours, double reference, const std::string& against) {
    std::printf("%-44s %9.3f s   %-34s %9.3f s   %5.2fx\n", what.c_str(), ours, against.c_str(),
                reference, reference > 0 ? ours / reference : 0.0);
    std::fflush(stdout);
}

std::uint64_t cpuNanoseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    std::uint64_t onCpu = 0;
    in >> onCpu;
    return onCpu;
}

std::uint64_t residentKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) { return std::stoi(arg.substr(std::strlen(name))); };
        if (arg.starts_with("--rounds="))
            options.rounds = value("--rounds=");
        else if (arg.starts_with("--jobs="))
            options.jobs = value("--jobs=");
        else if (arg.starts_with("--idle-seconds="))
            options.idleSeconds = value("--idle-seconds=");
        else if (arg.starts_with("--large-gib="))
            options.largeGib = value("--large-gib=");
        else {
            std::cerr << "companion_bench: unknown argument " << arg << '\n';
            return 2;
        }
    }
    if (!zuvo::companion::testing::syncthingProgram()) {
        std::cerr << "companion_bench: syncthing is not installed\n";
        return 1;
    }

    DeskAndPhone p;
    p.desk().waitConnected(p.phone());
    p.companion({"pair", "phone"});
    const HandoffStore store(p.store());
    p.startRun();
    eventually([&] { return !p.phoneFolder().empty(); });
    const auto zuvoOnPhone = p.phoneFolder();
    const auto [handOnDesk, handOnPhone] = handFolder(p, "by-hand");

    // One small file, each round a new one.
    std::vector<double> ours, reference;
    for (int round = 0; round < options.rounds; ++round) {
        const std::string name = "small-" + std::to_string(round) + ".txt";
        const std::string content(4096, static_cast<char>('a' + round % 26));
        const auto source = p.directory() / "sources" / name;
        writeFile(source, content);
        // Syncthing waits a quarter of a second after it sent a folder's index before it sends
        // more: each side is timed from a rest longer than that.
        std::this_thread::sleep_for(400ms);
        auto start = Clock::now();
        store.submit({source}, p.phone().deviceId());
        ours.push_back(arrival(zuvoOnPhone / name, content.size(), start));
        // Other content than ours, which the phone would otherwise copy from its own disk.
        const std::string other(content.size(), static_cast<char>('A' + round % 26));
        std::this_thread::sleep_for(400ms);
        start = Clock::now();
        writeFile(handOnDesk / name, other);
        scan(p, "by-hand", name);
        reference.push_back(arrival(handOnPhone / name, other.size(), start));
    }
    if (std::getenv("ZUVO_BENCH_VERBOSE")) {
        for (std::size_t i = 0; i < ours.size(); ++i) {
            std::fprintf(stderr, "round %zu: %.3f %.3f (%s, %s)\n", i, ours[i], reference[i],
                         handOnDesk.c_str(), handOnPhone.c_str());
        }
    }
    row("one small file, sent to on the phone", median(ours), median(reference),
        "dropped in a folder, one scan");

    // A backlog: queued while the companion is stopped, then all on the phone.
    {
        p.stopRun();
        for (int i = 0; i < options.jobs; ++i) {
            const auto source = p.directory() / "backlog" / std::to_string(i) /
                                ("file-" + std::to_string(i) + ".bin");
            writeFile(source, std::string(16 << 10, static_cast<char>(i)));
            store.submit({source}, p.phone().deviceId());
        }
        const std::size_t before = filesIn(zuvoOnPhone);
        auto start = Clock::now();
        p.startRun();
        eventually([&] { return filesIn(zuvoOnPhone) >= before + options.jobs; }, 600s);
        const double oursBacklog = secondsSince(start);
        eventually([&] { return store.inspect().empty(); }, 600s);
        const double finished = secondsSince(start);
        const auto dropped = p.directory() / "by-hand-backlog";
        for (int i = 0; i < options.jobs; ++i) {
            writeFile(dropped / ("file-" + std::to_string(i) + ".bin"),
                      std::string(16 << 10, static_cast<char>(i)));
        }
        const std::size_t handBefore = filesIn(handOnPhone);
        start = Clock::now();
        for (int i = 0; i < options.jobs; ++i) {
            std::filesystem::rename(dropped / ("file-" + std::to_string(i) + ".bin"),
                                    handOnDesk / ("file-" + std::to_string(i) + ".bin"));
        }
        scan(p, "by-hand", "");
        eventually([&] { return filesIn(handOnPhone) >= handBefore + options.jobs; }, 600s);
        const double referenceBacklog = secondsSince(start);
        row(std::to_string(options.jobs) + " queued jobs of 16 KiB, all on the phone", oursBacklog,
            referenceBacklog, "dropped in a folder at once");
        row("  ... and every job finished", finished, referenceBacklog,
            "dropped in a folder at once");
    }

    // A large file on one file system: into the desk's folder, before Syncthing hashes it. Its
    // copy in the store is made by the send (sparse, as its source), not by the companion.
    {
        const std::string name = "large-" + std::to_string(options.largeGib) + ".bin";
        const std::uintmax_t size = std::uintmax_t(options.largeGib) << 30;
        const auto source = p.directory() / name;
        writeFile(source, std::string(1 << 20, 'L'));
        std::filesystem::resize_file(source, size);
        p.stopRun();
        store.submit({source}, p.phone().deviceId());
        const auto state = p.home() / "state" / "zuvo-companion";
        const auto journalBytes = [&] {
            std::uintmax_t bytes = 0;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(state, error)) {
                bytes += entry.file_size(error);
            }
            return bytes;
        };
        const std::uintmax_t journalBefore = journalBytes();
        const auto start = Clock::now();
        p.startRun();
        const auto delivered = p.home() / "Zuvo" / "phone" / name;
        const double toFolder = arrival(delivered, size, start);
        // What the companion added on disk: the delivered file's own blocks unless it is the
        // store's copy under a second name, and the journal's growth.
        struct stat file {};
        ::stat(delivered.c_str(), &file);
        const long long own = file.st_nlink > 1 ? 0 : static_cast<long long>(file.st_blocks) * 512;
        const long long extra = own + static_cast<long long>(journalBytes() - journalBefore);
        std::printf(
            "%-44s %9.3f s   (the program's start included), extra disk %lld KiB "
            "(%s)\n",
            (std::to_string(options.largeGib) + " GiB file into the folder").c_str(), toFolder,
            extra / 1024, file.st_nlink > 1 ? "a hard link to the store's copy" : "a copy");
        std::fflush(stdout);
    }

    // Idle: nothing queued, Syncthing quiet.
    {
        eventually([&] { return store.inspect().empty(); }, 600s);
        std::this_thread::sleep_for(2s);
        const std::uint64_t before = cpuNanoseconds(p.runPid());
        std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
        const std::uint64_t used = cpuNanoseconds(p.runPid()) - before;
        std::printf("%-44s %9.3f ms of CPU over %d s, %llu KiB resident\n", "idle", used / 1e6,
                    options.idleSeconds, static_cast<unsigned long long>(residentKib(p.runPid())));
    }
    p.stopRun();
    return 0;
}
