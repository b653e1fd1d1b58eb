// Costs of the store's copy and scan paths, measured on a real file system.
//
//   store_bench [--file-mib=N] [--dir=PATH] [benchmark flags]
//
//   --file-mib=N  size of the one large file that is submitted (default 512)
//   --dir=PATH    where the store and its source files live (default the temporary directory);
//                 point it at btrfs or xfs to see reflink copies
//
// Benchmarks: submitting one large file, as the tool does and as the share window does (which
// can stop it), and how long such a submission takes to give up once stopped in the middle of
// its copy; submitting 100 small files; takePending over 5,000 published jobs, all pending and
// all already taken.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "published_jobs.hpp"
#include "zuvo/handoff/store.hpp"

namespace {

namespace fs = std::filesystem;

// One pass over the small files submits 100 × 4096 = 409,600 bytes.
constexpr std::size_t smallFileCount = 100;
constexpr std::size_t smallFileBytes = 4096;
// Used for the setup, the expected result and the reported rate; the benchmark names below spell
// out 5000 separately and have to be changed with it.
constexpr std::size_t scannedJobCount = 5000;

// Fills one chunk of at most 1 MiB with random bytes and writes it repeatedly, so memory use stays
// small: 512 MiB takes 512 writes of the same chunk, 4096 bytes a single write. Zero bytes leave
// an empty file.
void writeFile(const fs::path& path, std::size_t bytes, std::minstd_rand& random) {
    std::string chunk(std::min<std::size_t>(bytes, std::size_t{1} << 20), '\0');
    for (auto& c : chunk) c = static_cast<char>(random());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // A stream does not throw on a failed write by default, so a full disk would otherwise go
    // unnoticed and the benchmark would measure a shorter file.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.native());
}

void submitFiles(benchmark::State& state, const fs::path& root, const std::vector<fs::path>& files,
                 std::size_t totalBytes, const std::stop_token& stop = {}) {
    const zuvo::HandoffStore store(root);
    for (auto _ : state) {
        const auto job = store.submit(files, "bench-device", stop);
        // Finishing the job is needed between submissions but is not part of the cost being
        // measured.
        state.PauseTiming();
        store.finish(job.id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

// From the stop's request, `after` into the submission of `file`, until the submission gives up.
void stopDuringCopy(benchmark::State& state, const fs::path& root, const fs::path& file,
                    std::chrono::milliseconds after) {
    using Clock = std::chrono::steady_clock;
    const zuvo::HandoffStore store(root);
    for (auto _ : state) {
        // A stop request cannot be withdrawn, so each iteration needs a fresh source.
        std::stop_source stop;
        // Written by the stopper thread and read here only after join(), which orders the two
        // accesses without a lock.
        Clock::time_point requested;
        std::thread stopper([&] {
            std::this_thread::sleep_for(after);
            requested = Clock::now();
            stop.request_stop();
        });
        bool stopped = false;
        try {
            store.finish(store.submit({file}, "bench-device", stop.get_token()).id);
        } catch (const zuvo::HandoffError& e) {
            stopped = e.kind() == zuvo::HandoffError::Case::cancelled;
        }
        // Taken before join(), so that waiting for the thread does not count as time to give up.
        const Clock::time_point gaveUp = Clock::now();
        stopper.join();
        // If the submission completes first, there is no time to report: a copy that ends after 15
        // ms with the stop at 20 ms would give about -5 ms.
        if (!stopped) {
            state.SkipWithError("the copy ended before the stop: use a larger --file-mib");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(gaveUp - requested).count());
    }
}

// Makes all jobs pending again. A job without a marker is no error, since removing a missing file
// merely returns false.
void removeMarkers(const fs::path& inbox) {
    for (const auto& entry : fs::directory_iterator(inbox)) {
        std::error_code ec;
        fs::remove(entry.path() / ".taken", ec);
    }
}

// Both variants start from an inbox without markers, whatever ran before. The pending one clears
// the markers again before each scan, outside the timing; the other takes everything once up
// front, so that its timed scans only pass over taken jobs.
void takePending(benchmark::State& state, const fs::path& root, bool pending) {
    const zuvo::HandoffStore store(root);
    const fs::path inbox = root / "inbox";
    removeMarkers(inbox);
    if (!pending) store.takePending();
    for (auto _ : state) {
        if (pending) {
            state.PauseTiming();
            removeMarkers(inbox);
            state.ResumeTiming();
        }
        const auto taken = store.takePending();
        // Each scan must return all 5,000 jobs or none, otherwise the timing would describe a
        // different amount of work.
        if (taken.size() != (pending ? scannedJobCount : 0)) {
            state.SkipWithError("unexpected number of jobs taken");
            break;
        }
        benchmark::DoNotOptimize(taken.data());
    }
    // Counts the jobs scanned, not those returned, so the two variants' rates can be compared.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scannedJobCount));
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t fileMib = 512;
    fs::path base = fs::temp_directory_path();
    // Collects the program name and the flags not handled here, because the benchmark library
    // would report --file-mib and --dir as unrecognized.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--file-mib=")) {
            fileMib = std::stoul(std::string(arg.substr(11)));
        } else if (arg.starts_with("--dir=")) {
            base = std::string(arg.substr(6));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

    // mkdtemp replaces the X's in place, so the string holds the real directory name afterwards
    // and has to be writable.
    std::string pattern = (base / "zuvo-bench-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) {
        std::perror("store_bench: cannot create its directory");
        return 1;
    }
    const fs::path dir = pattern;
    // The fixed seed gives the files the same content in every run.
    std::minstd_rand random(42);

    // The sources share one directory tree with the stores, and so a file system, which reflink
    // copies require.
    const fs::path large = dir / "source" / "large.bin";
    fs::create_directories(large.parent_path());
    // Shifting by 20 turns MiB into bytes: 512 becomes 536,870,912.
    const std::size_t largeBytes = fileMib << 20;
    writeFile(large, largeBytes, random);

    std::vector<fs::path> small;
    for (std::size_t i = 0; i < smallFileCount; ++i) {
        small.push_back(dir / "source" / ("small-" + std::to_string(i) + ".txt"));
        writeFile(small.back(), smallFileBytes, random);
    }

    // Published jobs of one file each, written directly: submitting them would spend the setup
    // on flushes.
    const fs::path scanRoot = dir / "scan-store";
    zuvo::bench::publishJobs(scanRoot, scannedJobCount);

    // The lambdas hold references to locals of main, which stay alive until the benchmarks have
    // run below.
    benchmark::RegisterBenchmark("submit/one_large_file",
                                 [&](benchmark::State& state) {
                                     submitFiles(state, dir / "large-store", {large}, largeBytes);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("submit/one_large_file_stoppable",
                                 [&](benchmark::State& state) {
                                     // The source stays alive during the submissions so that its
                                     // token can still be stopped in principle, unlike the default
                                     // token of the plain variant; the difference between the two
                                     // is the cost of being stoppable.
                                     const std::stop_source neverStopped;
                                     submitFiles(state, dir / "large-store", {large}, largeBytes,
                                                 neverStopped.get_token());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Manual time, because only the span from the stop request to giving up counts, not the 20 ms
    // of copying before it.
    benchmark::RegisterBenchmark("submit/one_large_file_stopped_20ms_in",
                                 [&](benchmark::State& state) {
                                     stopDuringCopy(state, dir / "large-store", large,
                                                    std::chrono::milliseconds(20));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("submit/100_small_files",
                                 [&](benchmark::State& state) {
                                     submitFiles(state, dir / "small-store", small,
                                                 smallFileCount * smallFileBytes);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // This and the next benchmark share one store; either can run alone or first, as takePending
    // sets up the markers itself.
    benchmark::RegisterBenchmark(
        "takePending/5000_pending",
        [&](benchmark::State& state) { takePending(state, scanRoot, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        "takePending/5000_taken",
        [&](benchmark::State& state) { takePending(state, scanRoot, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // With an error code, a failed cleanup does not throw after the results have been printed.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
