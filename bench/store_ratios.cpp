// The store against plain tools, side by side in one run: each row times our operation and a
// reference doing the same work, interleaved, and prints the ratio of their medians.
//
//   store_ratios [--rounds=5] [--dir=PATH]
//                [--rows=take,program,scale,finish,small,devices,sparse,large,clone]
//                [--jobs=5000] [--scale-jobs=1000,10000,50000] [--finish-jobs=50000]
//                [--small-files=100] [--small-kib=16] [--sparse-mib=8192]
//                [--sparse-data-mib=4] [--large-mib=512] [--clone-mib=1024] [--python=PATH]
//                [--tool=PATH] [--devices=5] [--devices-mib=64]
//                [--floor-jobs=1000,10000,50000,100000] [--journal-mib=6144]
//                [--status-jobs=50000]
//
// --dir is where the store, the sources and the copies live (default the temporary directory);
// the figures are those of its file system. --python names the Python reference consumer for
// the take rows (bench/run passes it when python3 is there); --tool the zuvo-handoff program
// (default the one built beside this benchmark). The take row times the library; the program,
// scale and finish rows time zuvo-handoff as a whole process, as a companion's script runs it.

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "published_jobs.hpp"
#include "reference_consumer.hpp"
#include "zuvo/handoff/store.hpp"

// Times the handoff store, as a library and as the zuvo-handoff program, against references that
// run on the same file system. main() parses the options, makes a scratch directory and runs the
// chosen rows one after another in a fixed order. A row prepares its files or jobs there and wraps
// what it compares as contenders; medians() runs these in turn, and most rows leave the printing
// to report(), which takes the first contender as ours. A contender measures its own time, so that
// resetting, checking and finishing jobs stay out of it. A failure that a row cannot skip reaches
// main() as an exception.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// 64 bits wide, so that sizes given in MiB multiply without overflow: 8192 * mib is 8,589,934,592,
// more than 32 bits hold.
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// The settings of one run, with the defaults that stand when parse() meets no argument for them.
// An empty `python` leaves the Python contender out of the take and program rows.
struct Options {
    int rounds = 5;
    fs::path dir = fs::temp_directory_path();
    std::set<std::string> rows{"take",  "program", "scale",  "floor", "status", "finish",
                               "small", "devices", "sparse", "large", "clone"};
    std::size_t jobs = 5000;
    std::vector<std::size_t> scaleJobs{1000, 10000, 50000};
    std::size_t finishJobs = 50000;
    std::string tool = ZUVO_HANDOFF_BINARY;
    std::size_t smallFiles = 100;
    std::size_t smallKib = 16;
    std::uint64_t sparseMib = 8192;
    std::uint64_t sparseDataMib = 4;
    std::uint64_t largeMib = 512;
    std::uint64_t cloneMib = 1024;
    std::vector<std::size_t> floorJobs{1000, 10000, 50000, 100000};
    std::uint64_t journalMib = 6144;
    std::size_t statusJobs = 50000;
    std::size_t devices = 5;
    std::uint64_t devicesMib = 64;
    std::string python;
};

// Gives up by exception rather than by exit, so that unwinding runs the destructors that unmount
// the image and remove the scratch files before main() prints the message.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 1, 2, 3, 10 gives
// 2.5. The list must not be empty, since n / 2 - 1 would wrap around; parse() refuses fewer than
// one round for that reason among others.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program to its end; its standard output when asked for.
std::string run(const std::vector<std::string>& words, bool capture = false) {
    // The pointers borrow the strings in `words`, which must outlive the spawn. posix_spawnp takes
    // non-const pointers but does not write through them, hence the cast.
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_CLOEXEC closes both pipe ends in the child when it starts the program; the duplicate
    // placed on descriptor 1 does not carry the flag and stays open as its standard output.
    // Without `capture` the child writes to this benchmark's own output.
    if (capture) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    }
    pid_t pid;
    // Looks the program up in PATH unless its name holds a slash. The error comes back as the
    // return value, not in errno.
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) fail("cannot run " + words[0] + ": " + std::strerror(error));
    std::string out;
    // The parent's own write end has to be closed first, or read() would wait for an end of file
    // that cannot come while a writer is open. The output is drained before the wait: a child that
    // prints more than the pipe holds would block and never exit.
    if (capture) {
        ::close(pipeFds[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        ::close(pipeFds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal counts as a failure just as a non-zero exit does, so a broken run gives no
    // sample instead of a short one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(words[0] + " failed");
    return out;
}

// Wall time of `work`. An exception from it passes straight through, and no time is returned.
double timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return seconds(Clock::now() - start);
}

// Fills the file in chunks of at most 1 MiB, drawn anew for each write: 2.5 MiB goes out as 1, 1
// and 0.5 MiB. Fresh random bytes leave a file system that compresses little to save. Zero bytes
// gives an empty file. The generator is shared by the rows, so its state moves on with each call.
void writeRandom(const fs::path& path, std::uint64_t bytes, std::minstd_rand& random) {
    std::string chunk(static_cast<std::size_t>(std::min(bytes, mib)), '\0');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t left = bytes; left > 0;) {
        for (auto& c : chunk) c = static_cast<char>(random());
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    // A failed write leaves the stream in a failed state, so this one check after the loop also
    // catches errors from the writes before it.
    if (!out.flush()) fail("cannot write " + path.native());
}

// What the file takes on the disk, not its length: holes are not counted. On Linux st_blocks is in
// units of 512 bytes whatever the block size of the file system.
std::uint64_t allocatedBytes(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail("cannot stat " + path.native());
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Two decimals below 10 MiB and none from there on: 4 MiB reads "4.00 MiB", 8192 MiB reads "8192
// MiB".
std::string megabytes(std::uint64_t bytes) {
    std::ostringstream s;
    s.precision(bytes < 10 * mib ? 2 : 0);
    s << std::fixed << static_cast<double>(bytes) / static_cast<double>(mib) << " MiB";
    return s.str();
}

// One row: `ours` and each reference, interleaved, `rounds` times; the order alternates.
struct Contender {
    std::string name;
    // Returns the time it measured itself instead of being timed from outside, so that a contender
    // can restore markers or delete copies without these counting.
    std::function<double()> once;  // seconds of one run
};

// The median of each contender over `rounds` rounds.
std::vector<double> medians(int rounds, const std::vector<Contender>& all) {
    std::vector<std::vector<double>> times(all.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < all.size(); ++k) {
            // Even rounds go forwards and odd ones backwards: three contenders run 0, 1, 2 and
            // then 2, 1, 0. A drift of the machine during the run thus does not fall on the same
            // contender each time. Times are filed under the contender's index, so the results
            // keep the order of `all`.
            const std::size_t i = round % 2 ? all.size() - 1 - k : k;
            times[i].push_back(all[i].once());
        }
    }
    std::vector<double> result;
    for (auto& t : times) result.push_back(median(std::move(t)));
    return result;
}

// Prints the first contender as ours and, for each other one, our median divided by its median: 20
// ms against 10 ms gives 2.000x, so smaller is better for us. `rounds` of 0 means the number from
// the options.
void report(const std::string& row, const Options& options, const std::vector<Contender>& all,
            const std::function<std::string()>& note = {}, int rounds = 0) {
    const std::vector<double> times = medians(rounds > 0 ? rounds : options.rounds, all);
    const double ours = times[0];
    std::printf("%s\n", row.c_str());
    std::printf("  %-40s %10.2f ms\n", all[0].name.c_str(), ours * 1e3);
    for (std::size_t i = 1; i < all.size(); ++i) {
        const double reference = times[i];
        std::printf("  %-40s %10.2f ms   ours/this = %.3fx\n", all[i].name.c_str(), reference * 1e3,
                    ours / reference);
    }
    // Called after the last round, so it may report values that the contenders left behind and may
    // run programs again without disturbing the medians.
    if (note) std::printf("  %s\n", note().c_str());
    // Output to a file or pipe is buffered. The flush shows a row as soon as it is done and keeps
    // it ahead of what a spawned program later writes to the same place.
    std::fflush(stdout);
}

// A scratch directory for one reference copy, removed after it.
class Scratch {
  public:
    explicit Scratch(const fs::path& path) : path_(path) { fs::create_directories(path_); }
    // Passing an error code keeps remove_all from throwing, which would end the process if it
    // happened in a destructor.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Our submission of `files`; the job is finished outside the timing. `inspect` sees the copies.
double oursSubmit(const zuvo::HandoffStore& store, const std::vector<fs::path>& files,
                  const std::function<void(const fs::path&)>& inspect = {}) {
    const auto start = Clock::now();
    const auto job = store.submit(files, "bench-device");
    const double elapsed = seconds(Clock::now() - start);
    // The look at the copies has to come between the end of the timing and finish(), which removes
    // the job's folder.
    if (inspect) inspect(store.root() / "inbox" / job.id);
    store.finish(job.id);
    return elapsed;
}

// Takes the first list by value and extends that copy, so a command kept by the caller can be
// reused.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The system calls of one run of `words`, as strace -c -f counts them; 0 where strace cannot
// trace here.
std::size_t systemCalls(const fs::path& dir, const std::vector<std::string>& words) {
    const fs::path counts = dir / "strace-counts";
    try {
        // The traced program's own output is captured and dropped so that it does not land in the
        // report. run() throws if strace is absent or exits with an error, and that is what
        // becomes the 0 below.
        run(concat({"strace", "-c", "-f", "-o", counts.native()}, words), true);
    } catch (const std::exception&) {
        return 0;
    }
    std::ifstream in(counts);
    std::size_t calls = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> columns;
        for (std::string column; words >> column;) columns.push_back(column);
        // The summary ends in a line such as "100.00 0.004370 2 1885 132 total", whose fourth
        // column, 1885 here, is the number of calls. With no such line the result stays 0.
        if (columns.size() >= 4 && columns.back() == "total") calls = std::stoul(columns[3]);
    }
    fs::remove(counts);
    return calls;
}

// Sends the same set of small files with the program and with the C floor in its two modes, each
// as a whole process. The program gets its own store and the floor its own inbox, so that neither
// sees the other's jobs.
void smallFilesRow(const Options& o, const fs::path& dir, std::minstd_rand& random) {
    const fs::path source = dir / "small-source";
    fs::create_directories(source);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < o.smallFiles; ++i) {
        const fs::path file = source / ("file-" + std::to_string(i) + ".bin");
        names.push_back(file.native());
        writeRandom(file, o.smallKib * 1024, random);
    }
    const fs::path root = dir / "small-store";
    const std::vector<std::string> send =
        concat({o.tool, "--store", root.native(), "send", "--to", "bench-device"}, names);
    // Each send's job is finished outside the timing.
    const auto finishAll = [&] {
        // The jobs are found by listing the inbox instead of reading what send printed, so this
        // also clears the job that the strace run in the note leaves. Without it the inbox would
        // grow from round to round.
        for (const auto& entry : fs::directory_iterator(root / "inbox")) {
            run({o.tool, "--store", root.native(), "finish", entry.path().filename().native()});
        }
    };
    const fs::path floorInbox = dir / "small-floor" / "inbox";
    fs::create_directories(floorInbox);
    int floorJobs = 0;
    const auto floor = [&](bool whole) {
        // The floor creates its folders anew and fails on a staging folder that exists, so the
        // running number gives each run a name of its own: job-0, job-1 and so on.
        const std::string job = "job-" + std::to_string(floorJobs++);
        std::vector<std::string> words{ZUVO_SEND_FLOOR};
        if (whole) words.push_back("--syncfs");
        words.push_back(floorInbox.native());
        words.push_back(job);
        const double t = timed([&] { run(concat(words, names)); });
        // Deleted after the time is taken, so that the copies do not pile up over the rounds and
        // the deletion does not count.
        fs::remove_all(floorInbox / job);
        return t;
    };
    const std::string size =
        std::to_string(o.smallFiles) + " files of " + std::to_string(o.smallKib) + " KiB";
    report(size + ", the program (goal: <= 1.1x of the durable floor)", o,
           {{"zuvo-handoff send, the program",
             [&] {
                 const double t = timed([&] { run(send, true); });
                 finishAll();
                 return t;
             }},
            {"durable floor (C, 8 threads flushing)", [&] { return floor(false); }},
            {"syncfs floor (C, one syncfs)", [&] { return floor(true); }}},
           [&] {
               // This sends once more, under strace, and so needs a finishAll() of its own. The
               // floor's counted run uses a fixed name, which works because report() calls the
               // note once.
               const std::size_t ours = systemCalls(dir, send);
               finishAll();
               const std::size_t floorCalls = systemCalls(
                   dir, concat({ZUVO_SEND_FLOOR, floorInbox.native(), "counted"}, names));
               // A count of 0 means that nothing could be traced, not that no calls were made, so
               // no figure per file is derived from it.
               if (ours == 0) return std::string("system calls: strace cannot trace here");
               std::ostringstream note;
               note.precision(1);
               note << std::fixed << "system calls per file, strace -c -f of the whole process: "
                    << static_cast<double>(ours) / static_cast<double>(o.smallFiles)
                    << " (goal: <= 12); the durable floor's "
                    << static_cast<double>(floorCalls) / static_cast<double>(o.smallFiles);
               return note.str();
           });
    fs::remove_all(source);
}

// The bytes that the files below `dir` take on the disk, each file once however many names it
// has, as du counts them.
std::uint64_t diskUsed(const fs::path& dir) {
    // A file is known by its device and inode, so a second name for it adds nothing: a 64 MiB
    // video linked into five jobs counts as 64 MiB, not 320.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        // lstat() looks at a link itself and does not follow it; links, folders and entries that
        // can no longer be read are passed over.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (seen.insert({st.st_dev, st.st_ino}).second) {
            bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
        }
    }
    return bytes;
}

// One file to several devices, the program, against a send to one device and against the C floor
// that copies once and links the copy into the other jobs.
void devicesRow(const Options& o, const fs::path& dir, std::minstd_rand& random) {
    const fs::path source = dir / "devices-source" / "video.bin";
    fs::create_directories(source.parent_path());
    writeRandom(source, o.devicesMib * mib, random);
    const fs::path root = dir / "devices-store";
    std::vector<std::string> toAll{o.tool, "--store", root.native(), "send"};
    // Gives one --to per device, so that a single send makes the jobs for the whole group: with
    // two devices, "--to device-0 --to device-1".
    for (std::size_t k = 0; k < o.devices; ++k) {
        toAll.insert(toAll.end(), {"--to", "device-" + std::to_string(k)});
    }
    toAll.push_back(source.native());
    const std::vector<std::string> toOne{o.tool, "--store",  root.native(),  "send",
                                         "--to", "device-0", source.native()};
    std::uint64_t used = 0;
    // Each send's jobs are finished outside the timing.
    const auto sendAndFinish = [&](const std::vector<std::string>& words, bool measure) {
        std::string out;
        const double t = timed([&] { out = run(words, true); });
        // Has to be read between the send and the finish, while the jobs still hold their files.
        // Later rounds overwrite it, so the note shows the last send to the whole group.
        if (measure) used = diskUsed(root / "inbox");
        // The program prints the id of a job on a line of its own, and these lines are what tells
        // which jobs to finish.
        std::istringstream ids(out);
        for (std::string id; std::getline(ids, id);) {
            run({o.tool, "--store", root.native(), "finish", id});
        }
        return t;
    };
    const fs::path floorInbox = dir / "devices-floor" / "inbox";
    fs::create_directories(floorInbox);
    int floorSends = 0;
    const std::string devices = std::to_string(o.devices) + " devices";
    report("one file of " + megabytes(o.devicesMib * mib) + " to " + devices +
               ", the program (goal: <= 1.2x of one device, <= 1.2x of the copy-once floor)",
           o,
           {{"zuvo-handoff send to " + devices, [&] { return sendAndFinish(toAll, true); }},
            {"zuvo-handoff send to one device", [&] { return sendAndFinish(toOne, false); }},
            {"copy-once floor (C, links, 8 threads)",
             [&] {
                 // The job names come first, one per device, and "--" parts them from the file to
                 // send: "send-0-0 send-0-1 -- video.bin" for two devices in the first round.
                 std::vector<std::string> words{ZUVO_SEND_DEVICES_FLOOR, floorInbox.native()};
                 const std::string send = "send-" + std::to_string(floorSends++);
                 for (std::size_t k = 0; k < o.devices; ++k) {
                     words.push_back(send + "-" + std::to_string(k));
                 }
                 words.insert(words.end(), {"--", source.native()});
                 const double t = timed([&] { run(words); });
                 for (std::size_t k = 0; k < o.devices; ++k) {
                     fs::remove_all(floorInbox / (send + "-" + std::to_string(k)));
                 }
                 return t;
             }}},
           [&] {
               std::ostringstream note;
               note.precision(3);
               note << std::fixed << "disk used by the " << devices << "' jobs: " << megabytes(used)
                    << ", "
                    << static_cast<double>(used) / static_cast<double>(allocatedBytes(source))
                    << "x of one copy (goal: <= 1.05x)";
               return note.str();
           });
    // The source has to last until report() returns, because the note compares the jobs' disk use
    // with it.
    fs::remove(source);
}

// Checks two things about a file that is mostly holes: that sending it takes time in proportion to
// its data, and that the copy does not fill the holes. The second shows in the allocated sizes of
// the note, not in the ratio.
void sparseRow(const Options& o, const fs::path& dir) {
    const fs::path source = dir / "sparse-source" / "sparse.img";
    fs::create_directories(source.parent_path());
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Growing an empty file with ftruncate() sets its length without writing data, which is
        // what makes the hole.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(o.sparseMib * mib)) != 0) {
            fail("cannot create the sparse file");
        }
        // The data in four pieces spread over the file, the last one at its end.
        const std::uint64_t pieces = 4;
        // An equal share of the data. parse() asks for at least 4 MiB, so a piece is 1 MiB or
        // more, and its bytes are not zero.
        const std::uint64_t piece = o.sparseDataMib * mib / pieces;
        std::string bytes(static_cast<std::size_t>(piece), 'd');
        for (std::uint64_t i = 0; i < pieces; ++i) {
            // The first piece starts at 0 and the last ends with the file. For 8192 MiB with 4 MiB
            // of data the pieces start at 0, about 2730.3, about 5460.7 and 8191 MiB. The data may
            // not exceed the file, so the subtraction cannot wrap; at 4 MiB in 4 MiB the pieces
            // just touch, at 0, 1, 2 and 3.
            const std::uint64_t at = (o.sparseMib * mib - piece) * i / (pieces - 1);
            if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
                static_cast<ssize_t>(bytes.size())) {
                fail("cannot write the sparse file");
            }
        }
        ::fsync(fd);
        ::close(fd);
    }
    const zuvo::HandoffStore store(dir / "sparse-store");
    std::uint64_t oursAllocated = 0;
    std::uint64_t cpAllocated = 0;
    report("sparse file of " + megabytes(o.sparseMib * mib) + " with " +
               megabytes(o.sparseDataMib * mib) + " of data (goal: <= 2.0x)",
           o,
           {{"send",
             [&] {
                 return oursSubmit(store, {source}, [&](const fs::path& job) {
                     // The sent file lies in the job's numbered folder, 0 for the first, under its
                     // own name.
                     oursAllocated = allocatedBytes(job / "0" / source.filename());
                 });
             }},
            {"cp (keeps holes) + sync",
             [&] {
                 const Scratch to(dir / "sparse-cp");
                 const fs::path copy = to.path() / source.filename();
                 const double t = timed([&] {
                     run({"cp", source.native(), copy.native()});
                     // cp may return while its data is still in the page cache. sync with a file
                     // name flushes that file, so the time of the copy includes reaching the disk.
                     run({"sync", copy.native()});
                 });
                 // Taken after the flush, when the blocks have been allocated, and before `to`
                 // goes out of scope and deletes the copy.
                 cpAllocated = allocatedBytes(copy);
                 return t;
             }}},
           [&] {
               return "allocated: source " + megabytes(allocatedBytes(source)) + ", our copy " +
                      megabytes(oursAllocated) + ", cp's copy " + megabytes(cpAllocated) +
                      " (goal: ours within 1 MiB of the source)";
           });
    fs::remove(source);
}

// Serves both the large and the clone row; the caller picks the size and the title. cp is told not
// to clone, so it moves the bytes even where the file system could share them, and in the clone
// row the ratio sets our send against a full copy.
void largeRow(const Options& o, const fs::path& dir, std::minstd_rand& random,
              std::uint64_t sizeMib, const std::string& title) {
    const fs::path source = dir / "large-source" / "large.bin";
    fs::create_directories(source.parent_path());
    writeRandom(source, sizeMib * mib, random);
    const zuvo::HandoffStore store(dir / "large-store");
    report(title, o,
           {{"send", [&] { return oursSubmit(store, {source}); }},
            {"cp --reflink=never + sync", [&] {
                 const Scratch to(dir / "large-cp");
                 const fs::path copy = to.path() / source.filename();
                 return timed([&] {
                     run({"cp", "--reflink=never", source.native(), copy.native()});
                     run({"sync", copy.native()});
                 });
             }}});
    fs::remove(source);
}

// Why `dir` cannot clone, or empty when it can.
std::string whyNoClone(const fs::path& dir) {
    // Tries a real clone of a tiny file in the directory itself, since the answer depends on the
    // file system and how it was made and not just on its type.
    const fs::path a = dir / "clone-probe-a";
    const fs::path b = dir / "clone-probe-b";
    std::ofstream(a) << "probe";
    const int from = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // If either open failed, its descriptor is -1 and the ioctl fails too, so that case also comes
    // out as a reason not to clone.
    const int result = ::ioctl(to, FICLONE, from);
    // Kept at once, because the calls that follow may change errno before the message is built.
    const int error = errno;
    ::close(from);
    ::close(to);
    fs::remove(a);
    fs::remove(b);
    if (result == 0) return {};
    // Zeroed, so that if statfs() fails the type is 0, which is not in the table, and the message
    // says "this file system".
    struct statfs sf {};
    ::statfs(dir.c_str(), &sf);
    static const std::map<long, std::string> names = {
        {0xEF53, "ext4"},    {0x9123683E, "btrfs"},     {0x58465342, "xfs"}, {0x01021994, "tmpfs"},
        {0x2FC12FC1, "zfs"}, {0x794c7630, "overlayfs"}, {0xF2F52010, "f2fs"}};
    const auto it = names.find(static_cast<long>(sf.f_type));
    std::ostringstream why;
    why << (it != names.end() ? it->second : "this file system") << " at " << dir.native()
        << " does not clone (FICLONE: " << std::strerror(error) << ")";
    return why.str();
}

// Makes the jobs pending again by deleting their claim markers, so one published store serves many
// takes. A marker that is absent is no error. One that cannot be deleted is passed over here and
// shows up as a short count where the caller checks it.
void removeMarkers(const fs::path& root) {
    for (const auto& entry : fs::directory_iterator(root / "inbox")) {
        std::error_code ec;
        fs::remove(entry.path() / ".taken", ec);
    }
    ::sync();  // every contender starts from a clean journal
}

// The plain Python consumer doing a take of its own; it times its own take, not the start of
// its interpreter, and flushes no claim.
Contender pythonConsumer(const Options& o, const fs::path& root,
                         const std::function<void(std::size_t)>& expect) {
    // Holds the options by reference, so they must outlive the contender, but copies the root and
    // the check, which are the caller's locals.
    return {"reference consumer (Python, no flush)", [&o, root, expect] {
                removeMarkers(root);
                // The consumer prints its seconds and then the number of jobs it took. If the
                // output does not parse, the values are 0 and the check on the count catches it.
                std::istringstream out(run({"python3", o.python, root.native()}, true));
                double t = 0;
                std::size_t taken = 0;
                out >> t >> taken;
                expect(taken);
                return t;
            }};
}

// Compares takes of the same published jobs inside this process. Each contender restores the
// markers, takes, and then has its count checked; the first and the last of these are not timed.
void takeRow(const Options& o, const fs::path& dir) {
    const fs::path root = dir / "take-store";
    zuvo::bench::publishJobs(root, o.jobs);
    const zuvo::HandoffStore store(root);
    const auto expect = [&](std::size_t taken) {
        // A take that misses jobs would look fast, so a wrong count ends the run instead of
        // entering the median.
        if (taken != o.jobs) fail("took " + std::to_string(taken) + " jobs");
    };
    std::vector<Contender> all{
        {"takePending",
         [&] {
             removeMarkers(root);
             std::size_t taken = 0;
             const double t = timed([&] { taken = store.takePending().size(); });
             expect(taken);
             return t;
         }},
        {"reference consumer (C++, no flush)", [&] {
             removeMarkers(root);
             std::size_t taken = 0;
             const double t = timed([&] { taken = zuvo::bench::referenceTake(root); });
             expect(taken);
             return t;
         }}};
    if (!o.python.empty()) all.push_back(pythonConsumer(o, root, expect));
    report("takePending, the library, over " + std::to_string(o.jobs) +
               " published jobs, claims flushed (goal: <= 0.25x of the reference, stretch 0.15x)",
           o, all);
    fs::remove_all(root);
}

// The jobs that one run of `zuvo-handoff take` printed, one line each.
std::size_t programTake(const Options& o, const fs::path& root) {
    // The output is captured even though just its lines are counted, so the program's time
    // includes writing its list and having it read through a pipe.
    const std::string out = run({o.tool, "--store", root.native(), "take"}, true);
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

// The take row's comparison with the program's start, output and exit included on our side. The
// C++ reference still runs inside this process and the Python one leaves out its interpreter's
// start, so both are spared a cost that our figure carries.
void programRow(const Options& o, const fs::path& dir) {
    const fs::path root = dir / "program-store";
    zuvo::bench::publishJobs(root, o.jobs);
    const auto expect = [&](std::size_t taken) {
        if (taken != o.jobs) fail("took " + std::to_string(taken) + " jobs");
    };
    std::vector<Contender> all{{"zuvo-handoff take, the program", [&] {
                                    removeMarkers(root);
                                    std::size_t taken = 0;
                                    const double t = timed([&] { taken = programTake(o, root); });
                                    expect(taken);
                                    return t;
                                }}};
    if (!o.python.empty()) all.push_back(pythonConsumer(o, root, expect));
    all.push_back({"reference consumer (C++, no flush)", [&] {
                       removeMarkers(root);
                       std::size_t taken = 0;
                       const double t = timed([&] { taken = zuvo::bench::referenceTake(root); });
                       expect(taken);
                       return t;
                   }});
    report("zuvo-handoff take over " + std::to_string(o.jobs) +
               " published jobs, a whole process, claims flushed (goal: <= 0.25x of the Python "
               "reference)",
           o, all);
    fs::remove_all(root);
}

// The program's take of every job, per job, at each size: linear when the cost per job holds.
void scaleRow(const Options& o, const fs::path& dir) {
    // The stores for the different sizes are published before any timing, because the contenders
    // take turns and each needs its store in every round.
    std::vector<Contender> all;
    std::vector<fs::path> roots;
    for (const std::size_t jobs : o.scaleJobs) {
        roots.push_back(dir / ("scale-store-" + std::to_string(jobs)));
        zuvo::bench::publishJobs(roots.back(), jobs);
    }
    for (std::size_t i = 0; i < o.scaleJobs.size(); ++i) {
        const std::size_t jobs = o.scaleJobs[i];
        const fs::path root = roots[i];
        all.push_back({"take of " + std::to_string(jobs) + " jobs, per job", [&o, root, jobs] {
                           removeMarkers(root);
                           std::size_t taken = 0;
                           const double t = timed([&] { taken = programTake(o, root); });
                           if (taken != jobs) fail("took " + std::to_string(taken) + " jobs");
                           // Dividing by the number of jobs makes the sizes comparable: 50 ms for
                           // 10,000 jobs is 5 us per job.
                           return t / static_cast<double>(jobs);
                       }});
    }
    // Uses medians() directly, since report() would print ours/this in milliseconds, while this
    // row needs each size over the first one. The first size on the list is thus the base,
    // whichever it is.
    const std::vector<double> perJob = medians(o.rounds, all);
    std::printf(
        "zuvo-handoff take, the program, cost per job as the inbox grows (goal: <= 1.5x "
        "of the cost at %zu, at the largest)\n",
        o.scaleJobs.front());
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::printf("  %-40s %10.2f us   this/first = %.3fx\n", all[i].name.c_str(),
                    perJob[i] * 1e6, perJob[i] / perJob.front());
    }
    std::fflush(stdout);
    for (const auto& root : roots) fs::remove_all(root);
}

// Runs a program to its end with its standard output thrown away; its peak resident memory in
// KiB.
long runForPeak(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to /dev/null rather than a pipe, so that no reading by this process takes part
    // in the measured time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) fail("cannot run " + words[0] + ": " + std::strerror(error));
    int status = 0;
    struct rusage usage {};
    // wait4() gives the resource use of this one child, where getrusage() for children would give
    // the largest peak among the children waited for so far.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(words[0] + " failed");
    // On Linux ru_maxrss is in KiB.
    return usage.ru_maxrss;
}

// A journaled ext4 (as Debian makes one) on a loop image in `dir`, mounted while it lives; or
// why there is none.
class JournaledImage {
  public:
    // Where the image cannot be had for want of root or because a tool fails, the constructor
    // records why instead of throwing, so the caller can skip the row. An empty why() then means
    // that path() is mounted.
    JournaledImage(const fs::path& dir, std::uint64_t sizeMib)
        : image_(dir / "ext4-journal.img"), mount_(dir / "ext4-journal") {
        if (::geteuid() != 0) {
            why_ = "mounting a loop image needs root";
            return;
        }
        fs::create_directories(mount_);
        std::ofstream(image_).close();
        // Extends the empty file without writing it, so the image takes up disk space as it is
        // filled and not its full size at the start.
        fs::resize_file(image_, sizeMib * mib);
        // One inode for each 4096 bytes gives the default 6144 MiB image 1,572,864 of them, while
        // 100,000 jobs at five inodes need 500,000. A larger --floor-jobs may call for a larger
        // --journal-mib. mkfs gets -F because the image is a plain file and not a block device.
        try {
            // Enough inodes for the largest inbox: four a job, and its claim.
            run({"mkfs.ext4", "-q", "-F", "-i", "4096", image_.native()});
            run({"mount", "-o", "loop", image_.native(), mount_.native()});
        } catch (const std::exception& e) {
            why_ = std::string("the image could not be made or mounted: ") + e.what();
            return;
        }
        // Set after both commands succeeded, so the destructor does not try to unmount what was
        // not mounted.
        mounted_ = true;
    }
    ~JournaledImage() {
        try {
            // Unmounting comes before the image is deleted. run() may throw, and an exception must
            // not leave a destructor, so it is swallowed.
            if (mounted_) run({"umount", mount_.native()});
        } catch (const std::exception&) {
        }
        std::error_code ec;
        fs::remove(image_, ec);
        // Removes an empty directory and nothing more: if the unmount failed, the mount point is
        // left alone here.
        fs::remove(mount_, ec);
    }
    const std::string& why() const { return why_; }
    const fs::path& path() const { return mount_; }

  private:
    fs::path image_;
    fs::path mount_;
    bool mounted_ = false;
    std::string why_;
};

// The program's take against the durable take floor in C, both whole processes, at each size,
// with each one's peak memory.
void floorRow(const Options& o, const fs::path& dir, const std::string& disk) {
    std::printf("zuvo-handoff take against the durable take floor (C), %s (goal: <= 1.2x)\n",
                disk.c_str());
    // One size at a time is published, measured and deleted, so that the inboxes do not have to
    // fit on the disk together; the journaled image has a fixed size.
    for (const std::size_t jobs : o.floorJobs) {
        const fs::path root = dir / ("floor-store-" + std::to_string(jobs));
        zuvo::bench::publishJobs(root, jobs);
        long oursPeak = 0;
        long floorPeak = 0;
        // Runs one program over freshly unclaimed jobs. The caller passes the variable for the
        // peak, so the two contenders share the steps and not the result.
        const auto once = [&](const std::vector<std::string>& words, long& peak) {
            removeMarkers(root);
            long used = 0;
            const double t = timed([&] { used = runForPeak(words); });
            // Memory is reported as the highest peak over the rounds, while the time is a median.
            peak = std::max(peak, used);
            return t;
        };
        const std::vector<double> times = medians(
            o.rounds, {{"take",
                        [&] {
                            return once({o.tool, "--store", root.native(), "take"}, oursPeak);
                        }},
                       {"floor", [&] {
                            return once({ZUVO_TAKE_FLOOR, (root / "inbox").native()}, floorPeak);
                        }}});
        std::printf(
            "  %7zu jobs: take %9.2f ms, %6.1f MiB; floor %9.2f ms, %6.1f MiB   "
            "take/floor = %.3fx\n",
            jobs, times[0] * 1e3, static_cast<double>(oursPeak) / 1024, times[1] * 1e3,
            static_cast<double>(floorPeak) / 1024, times[0] / times[1]);
        std::fflush(stdout);
        fs::remove_all(root);
    }
}

// Measures on the file system of --dir first and then on the journaled image. If the image cannot
// be had, the reason is printed and the benchmark goes on. The image is local, so it is unmounted
// before main() deletes the scratch directory around it.
void floorRows(const Options& o, const fs::path& dir) {
    floorRow(o, dir, "on " + dir.native());
    const JournaledImage image(dir, o.journalMib);
    if (!image.why().empty()) {
        std::printf(
            "zuvo-handoff take against the durable take floor (C), on a journaled ext4\n"
            "  skipped: %s\n",
            image.why().c_str());
        return;
    }
    floorRow(o, image.path(), "on a journaled ext4 on a loop image");
}

// The lines of `text` with their third column (the age, which may tick between two runs) left
// out.
std::vector<std::string> withoutAges(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Splitting at white space also drops the padding between the columns, which can differ
        // when the widest age does.
        std::istringstream words(line);
        std::string kept;
        int column = 0;
        for (std::string word; words >> word; ++column) {
            // Columns count from 0, so 2 is the age: "job pending 5m03s device 2 files" becomes
            // "job pending device 2 files ".
            if (column != 2) kept += word + " ";
        }
        lines.push_back(kept);
    }
    return lines;
}

// The program's status against the C status that does the same reads, both whole processes.
void statusRow(const Options& o, const fs::path& dir) {
    const fs::path root = dir / "status-store";
    zuvo::bench::publishJobs(root, o.statusJobs);
    const std::vector<std::string> ours{o.tool, "--store", root.native(), "status"};
    const std::vector<std::string> floor{ZUVO_STATUS_FLOOR, (root / "inbox").native()};
    // Both programs have their output captured, so both pay the same for writing through a pipe.
    report(
        "zuvo-handoff status of " + std::to_string(o.statusJobs) +
            " jobs, the program (goal: <= 1.2x of the C status)",
        o,
        {{"zuvo-handoff status, the program", [&] { return timed([&] { run(ours, true); }); }},
         {"C status, the same reads and output", [&] { return timed([&] { run(floor, true); }); }}},
        [&] {
            // Runs both again, untimed, to show that they do the same work. A difference is
            // printed as NO and does not end the benchmark.
            const bool same = withoutAges(run(ours, true)) == withoutAges(run(floor, true));
            const std::size_t calls = systemCalls(dir, ours);
            const std::size_t floorCalls = systemCalls(dir, floor);
            std::ostringstream note;
            note.precision(1);
            note << std::fixed << "same output (ages aside): " << (same ? "yes" : "NO");
            if (calls > 0) {
                note << "; system calls per entry, strace -c -f: "
                     << static_cast<double>(calls) / static_cast<double>(o.statusJobs)
                     << ", the C status's "
                     << static_cast<double>(floorCalls) / static_cast<double>(o.statusJobs);
            }
            return note.str();
        });
    fs::remove_all(root);
}

// Finishing one job of a large inbox, the program against rm -rf of one job's directory, each a
// whole process. Each round of each contender removes a job of its own.
void finishRow(const Options& o, const fs::path& dir) {
    const fs::path root = dir / "finish-store";
    zuvo::bench::publishJobs(root, o.finishJobs);
    // Finishing one job is a short operation, so it gets five times the rounds: 25 by default,
    // which uses up 50 jobs between the two contenders.
    const int rounds = 5 * o.rounds;
    std::size_t next = 0;
    // Hands out the published jobs one after another and is shared by both contenders, so no job
    // is removed twice: ours takes 0 and rm 1, then in the reversed round rm takes 2 and ours 3.
    const auto nextJob = [&] { return zuvo::bench::publishedJobId(next++); };
    ::sync();
    report("finish of one job among " + std::to_string(o.finishJobs) + " (goal: <= 2x of rm -rf)",
           o,
           {{"zuvo-handoff finish, the program (flushes the inbox)",
             [&] {
                 // The id is worked out before the clock starts.
                 const std::string job = nextJob();
                 return timed([&] { run({o.tool, "--store", root.native(), "finish", job}); });
             }},
            {"rm -rf of the job's folder (flushes nothing)",
             [&] {
                 const fs::path job = root / "inbox" / nextJob();
                 return timed([&] { run({"rm", "-rf", job.native()}); });
             }}},
           {}, rounds);
    fs::remove_all(root);
}

// Reads arguments of the form --key=value. A list replaces the default instead of adding to it.
// Text that is not a number makes std::stoul and its kin throw, which ends in the message of
// main().
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Without an "=" find() gives npos, so the key is the whole argument and the value is
        // empty: "--jobs" alone then fails in std::stoul.
        const auto eq = arg.find('=');
        const std::string key(arg.substr(0, eq));
        const std::string value(eq == std::string_view::npos ? "" : arg.substr(eq + 1));
        if (key == "--rounds") {
            o.rounds = std::stoi(value);
        } else if (key == "--dir") {
            o.dir = value;
        } else if (key == "--rows") {
            // The names go into a set, so a repeated one counts once and their order has no effect
            // on the order of the rows. An empty value chooses no rows.
            o.rows.clear();
            std::istringstream s(value);
            for (std::string row; std::getline(s, row, ',');) o.rows.insert(row);
        } else if (key == "--jobs") {
            o.jobs = std::stoul(value);
        } else if (key == "--scale-jobs") {
            o.scaleJobs.clear();
            std::istringstream sizes(value);
            for (std::string size; std::getline(sizes, size, ',');) {
                o.scaleJobs.push_back(std::stoul(size));
            }
        } else if (key == "--finish-jobs") {
            o.finishJobs = std::stoul(value);
        } else if (key == "--tool") {
            o.tool = value;
        } else if (key == "--small-files") {
            o.smallFiles = std::stoul(value);
        } else if (key == "--small-kib") {
            o.smallKib = std::stoul(value);
        } else if (key == "--sparse-mib") {
            o.sparseMib = std::stoull(value);
        } else if (key == "--sparse-data-mib") {
            o.sparseDataMib = std::stoull(value);
        } else if (key == "--large-mib") {
            o.largeMib = std::stoull(value);
        } else if (key == "--clone-mib") {
            o.cloneMib = std::stoull(value);
        } else if (key == "--floor-jobs") {
            o.floorJobs.clear();
            std::istringstream sizes(value);
            for (std::string size; std::getline(sizes, size, ',');) {
                o.floorJobs.push_back(std::stoul(size));
            }
        } else if (key == "--status-jobs") {
            o.statusJobs = std::stoul(value);
        } else if (key == "--journal-mib") {
            o.journalMib = std::stoull(value);
        } else if (key == "--devices") {
            o.devices = std::stoul(value);
        } else if (key == "--devices-mib") {
            o.devicesMib = std::stoull(value);
        } else if (key == "--python") {
            o.python = value;
        } else {
            fail("unknown argument: " + std::string(arg));
        }
    }
    // These checks guard code further up: median() needs a sample, the sparse offsets must not
    // wrap below zero, and the scale row reads the first of its sizes.
    if (o.rounds < 1 || o.sparseDataMib < 4 || o.sparseDataMib > o.sparseMib ||
        o.scaleJobs.empty() || o.finishJobs < 2 * static_cast<std::size_t>(o.rounds)) {
        fail(
            "rounds must be at least 1, the sparse data 4 MiB or more, within the file, a size "
            "given for the scale row, and a job to finish for each contender and round");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        std::string pattern = (o.dir / "zuvo-ratios-XXXXXX").native();
        // mkdtemp() writes the name it chose over the X's, so it needs a string it may change;
        // `dir` is read from it afterwards.
        if (!::mkdtemp(pattern.data())) fail("cannot create a directory in " + o.dir.native());
        const fs::path dir = pattern;
        // Deletes the scratch directory on a normal return and also when a row throws, since the
        // guard lies inside the try block and is unwound before the handler runs.
        struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } cleanup{dir};

        std::printf("medians of %d interleaved rounds, in %s\n\n", o.rounds, dir.c_str());
        // The fixed seed gives the same file contents in runs with the same options. Leaving out a
        // row that draws from it changes the bytes of the rows after it.
        std::minstd_rand random(42);
        if (o.rows.count("take")) takeRow(o, dir);
        if (o.rows.count("program")) programRow(o, dir);
        if (o.rows.count("scale")) scaleRow(o, dir);
        if (o.rows.count("floor")) floorRows(o, dir);
        if (o.rows.count("status")) statusRow(o, dir);
        if (o.rows.count("finish")) finishRow(o, dir);
        if (o.rows.count("small")) smallFilesRow(o, dir, random);
        if (o.rows.count("devices")) devicesRow(o, dir, random);
        if (o.rows.count("sparse")) sparseRow(o, dir);
        if (o.rows.count("large")) {
            largeRow(o, dir, random, o.largeMib,
                     "one file of " + megabytes(o.largeMib * mib) + " (goal: <= 1.10x)");
        }
        if (o.rows.count("clone")) {
            // A file system that cannot clone is reported as a skipped row, not a failure. Without
            // this test the row would time a full copy under a title that says cloned.
            if (const std::string why = whyNoClone(dir); !why.empty()) {
                std::printf("one file of %s, cloned\n  skipped: %s\n",
                            megabytes(o.cloneMib * mib).c_str(), why.c_str());
            } else {
                largeRow(o, dir, random, o.cloneMib,
                         "one file of " + megabytes(o.cloneMib * mib) +
                             ", cloned (goal: <= 0.05x of a full copy)");
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_ratios: %s\n", e.what());
        return 1;
    }
}
