/*
 * Runs a command under strace, optionally with faults injected into chosen calls, and turns the
 * trace file into records that tests can query. runTraced builds the strace command line, waits
 * for the run and hands the file to parseTrace, which joins interrupted calls and splits
 * arguments. callsUnder then picks the calls that touch a directory and numbers them per thread
 * and name, the way strace counts them for injection. The path helpers rely on the -y option,
 * which prints a descriptor together with its path.
 */
#include "syscall_trace.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace zuvo::integrity {
namespace {

// Splits "a, b(c, d), \"e, f\"" at the commas outside brackets and quotes. Stops at the ")"
// that closes the argument list; `end` is set just past it.
std::vector<std::string> splitArguments(std::string_view text, std::size_t& end) {
    // For the text `3</a>, "x,y", 2) = 0` this gives `3</a>`, `"x,y"` and `2`, with `end` just
    // before ` = 0`. Quotes and escapes are kept for unquoted to resolve later.
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            current += c;
            // The escaped character is copied along with its backslash, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < text.size()) {
                current += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(' || c == '[' || c == '{' || c == '<') {
            // Angle brackets count as brackets because a descriptor's path may hold a comma. A
            // closing one with nothing open is kept as plain text.
            ++depth;
        } else if ((c == ']' || c == '}' || c == '>') && depth > 0) {
            --depth;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        current += c;
    }
    // An empty argument list gives no arguments rather than one empty one.
    if (!current.empty() || !args.empty()) args.push_back(current);
    end = i < text.size() ? i + 1 : i;
    return args;
}

// The character after the prefix must be a slash: "/w/a" is under "/w", but "/work" is not.
bool isUnder(std::string_view path, std::string_view dir) {
    return path == dir ||
           (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

// Every path that an argument shows: its own text when quoted, its -y descriptor path.
std::vector<std::string> pathsOf(const SyscallRecord& record) {
    std::vector<std::string> paths;
    for (const auto& arg : record.args) {
        if (arg.starts_with("\"")) paths.push_back(unquoted(arg));
        if (auto p = descriptorPath(arg); !p.empty()) paths.push_back(p);
    }
    // The result counts too, because a call that opens a file shows the full path there, as in
    // `3</w/a>`, even when its argument was relative.
    if (auto p = descriptorPath(record.result); !p.empty()) paths.push_back(p);
    return paths;
}

}  // namespace

// Base 0 also accepts hexadecimal addresses, and parsing stops at the first character that does
// not fit: `3</a>` gives 3, `-1 ENOENT (...)` gives -1, and `?` gives 0.
long SyscallRecord::value() const {
    return std::strtol(result.c_str(), nullptr, 0);
}

std::vector<SyscallRecord> parseTrace(std::string_view text) {
    std::vector<SyscallRecord> records;
    // Calls that another thread interrupted: "PID name(args <unfinished ...>", completed later
    // by "PID <... name resumed>rest". A call counts where it completes.
    std::map<std::string, std::string> unfinished;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) newline = text.size();
        std::string line(text.substr(start, newline - start));
        start = newline + 1;

        // "PID name(args) = result"; -f puts the pid first.
        std::size_t at = 0;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
        const std::string pid = line.substr(0, at);
        while (at < line.size() && line[at] == ' ') ++at;
        constexpr std::string_view pause = " <unfinished ...>";
        if (line.ends_with(pause)) {
            // One slot per pid is enough, since a thread can be inside only one call at a time.
            unfinished[pid] = line.substr(0, line.size() - pause.size());
            continue;
        }
        if (line.compare(at, 5, "<... ") == 0) {
            const auto resumed = line.find("resumed>", at);
            const auto begun = unfinished.find(pid);
            if (resumed == std::string::npos || begun == unfinished.end()) continue;
            // The 8 is the length of "resumed>". `7 read(3, <unfinished ...>` and `7 <... read
            // resumed>"a", 1) = 1` join into `7 read(3,"a", 1) = 1`. A resumption whose beginning
            // was not seen is dropped above.
            line = begun->second + line.substr(resumed + 8);
            unfinished.erase(begun);
        }
        const std::size_t open = line.find('(', at);
        // Lines starting with +++ or --- report exits and signals, not calls, although they may
        // contain a bracket.
        if (open == std::string::npos || line.compare(at, 3, "+++") == 0 ||
            line.compare(at, 3, "---") == 0) {
            continue;
        }
        SyscallRecord record;
        record.pid = pid;
        record.name = line.substr(at, open - at);
        if (record.name.find(' ') != std::string::npos) continue;
        std::size_t end = 0;
        const std::string_view rest = std::string_view(line).substr(open + 1);
        record.args = splitArguments(rest, end);
        std::string_view after = rest.substr(end);
        // The search starts past the closing bracket, so an equals sign inside an argument cannot
        // be taken for the result. What follows is kept whole, including any error text.
        const std::size_t equals = after.find("= ");
        record.result =
            equals == std::string_view::npos ? "?" : std::string(after.substr(equals + 2));
        record.line = line;
        records.push_back(std::move(record));
    }
    return records;
}

std::string unquoted(std::string_view arg) {
    if (arg.size() < 2 || arg.front() != '"') return std::string(arg);
    std::string out;
    // Searching from the back drops what follows the closing quote, such as the dots strace adds
    // to a shortened string.
    std::size_t last = arg.rfind('"');
    for (std::size_t i = 1; i < last; ++i) {
        const char c = arg[i];
        if (c != '\\' || i + 1 >= last) {
            out += c;
            continue;
        }
        const char e = arg[++i];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'v':
                out += '\v';
                break;
            case 'f':
                out += '\f';
                break;
            case 'x':
                if (i + 2 < last) {
                    out += static_cast<char>(
                        std::stoi(std::string(arg.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                }
                break;
            default:
                // Takes up to three octal digits and stops at the first other character: `\101`
                // becomes 1, then 8, then 65, the letter A.
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int k = 0; k < 2 && i + 1 < last && arg[i + 1] >= '0' && arg[i + 1] <= '7';
                         ++k) {
                        value = value * 8 + (arg[++i] - '0');
                    }
                    out += static_cast<char>(value);
                } else {
                    // Any other escaped character stands for itself, which covers the quote and
                    // the backslash.
                    out += e;
                }
        }
    }
    return out;
}

std::string descriptorPath(std::string_view arg) {
    // A file without a name shows as "3</dir/#1234>(deleted)".
    if (arg.ends_with("(deleted)")) arg.remove_suffix(9);
    const std::size_t open = arg.find('<');
    if (open == std::string_view::npos || !arg.ends_with(">")) return {};
    // Digits or AT_FDCWD before the "<".
    const std::string_view head = arg.substr(0, open);
    // Other text that happens to contain angle brackets is refused here; `3</a/b>` passes and
    // gives "/a/b".
    if (head != "AT_FDCWD" &&
        (head.empty() || head.find_first_not_of("0123456789") != std::string_view::npos)) {
        return {};
    }
    return std::string(arg.substr(open + 1, arg.size() - open - 2));
}

std::string pathAt(std::string_view dirArg, std::string_view pathArg) {
    std::string path = unquoted(pathArg);
    if (path.starts_with("/")) return path;
    std::string dir = descriptorPath(dirArg);
    // An empty path names the descriptor itself, as calls with AT_EMPTY_PATH do.
    if (path.empty()) return dir;
    return dir + "/" + path;
}

std::vector<CallSite> callsUnder(const std::vector<SyscallRecord>& trace, const std::string& dir) {
    std::vector<CallSite> sites;
    std::set<std::pair<std::string, int>> seen;
    // strace numbers the calls of each thread on its own.
    std::map<std::pair<std::string, std::string>, int> counts;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const auto& record = trace[i];
        // Counting comes before the filters, because an injection's number includes calls outside
        // `dir`. If a thread opens a library and then a file below `dir`, both by openat, the site
        // is openat number 2.
        const int n = ++counts[{record.pid, record.name}];
        if (record.name.starts_with("execve")) continue;
        for (const auto& path : pathsOf(record)) {
            if (isUnder(path, dir)) {
                // Two threads can each reach the same name and number. They share one site, which
                // keeps the index of the first record.
                if (seen.insert({record.name, n}).second) sites.push_back({record.name, n, i});
                break;
            }
        }
    }
    return sites;
}

// An empty trace gives false; front() is read only inside the loop, where a record exists.
bool threaded(const std::vector<SyscallRecord>& trace) {
    for (const auto& record : trace) {
        if (record.pid != trace.front().pid) return true;
    }
    return false;
}

bool TracedRun::tampered() const {
    // A program ended by any signal counts, even if no record in the trace is marked as injected.
    if (outcome.signal != 0) return true;
    for (const auto& record : trace) {
        if (record.injected()) return true;
    }
    return false;
}

std::optional<std::filesystem::path> straceProgram() {
    // Found, and allowed to trace here (a container may forbid ptrace).
    static const std::optional<std::filesystem::path> program =
        []() -> std::optional<std::filesystem::path> {
#ifdef ZUVO_STRACE
        const std::filesystem::path found = ZUVO_STRACE;
        if (found.empty() || !std::filesystem::exists(found)) return std::nullopt;
        // Existence is not enough, so strace is tried on a trivial program. The static result
        // makes this happen once per process, and threads arriving meanwhile wait for it.
        Command probe;
        probe.argv = {found.native(), "-qq", "-o", "/dev/null", "--", "/bin/true"};
        if (!run(probe).succeeded()) return std::nullopt;
        return found;
#else
        return std::nullopt;
#endif
    }();
    return program;
}

TracedRun runTraced(const Command& command, const std::vector<Tampering>& tamperings,
                    const std::filesystem::path& traceFile, const std::string& traced) {
    const auto strace = straceProgram();
    if (!strace) throw std::runtime_error("strace is not installed");
    Command traced_command = command;
    std::vector<std::string> argv = {strace->native(), "-f", "-qq", "-y", "-o", traceFile.native()};
    std::string traceSet = traced;
    // Without an explicit set, only the calls to be tampered with are traced, for example
    // "fsync,write". A set given by the caller is used unchanged.
    if (traceSet.empty()) {
        for (const auto& t : tamperings) traceSet += (traceSet.empty() ? "" : ",") + t.name;
        if (traceSet.empty()) traceSet = "none";
    }
    argv.push_back("-e");
    argv.push_back("trace=" + traceSet);
    for (const auto& t : tamperings) {
        argv.push_back("-e");
        // A name of fsync, an action of error=EIO and a when of 3 make
        // `inject=fsync:error=EIO:when=3`.
        argv.push_back("inject=" + t.name + ":" + t.action + ":when=" + t.when);
    }
    // Ends strace's own options, so that those of the program are not read as strace's.
    argv.push_back("--");
    argv.insert(argv.end(), command.argv.begin(), command.argv.end());
    traced_command.argv = argv;
    // LeakSanitizer cannot stop the world under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    traced_command.environment.push_back(std::string("ASAN_OPTIONS=") +
                                         (asan && *asan ? std::string(asan) + ":" : "") +
                                         "detect_leaks=0");

    TracedRun result;
    result.outcome = run(traced_command);
    // Read only after the run has ended, when strace has finished writing. A file that cannot be
    // opened gives an empty trace, not an exception.
    std::ifstream in(traceFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    result.trace = parseTrace(text.str());
    return result;
}

}  // namespace zuvo::integrity
