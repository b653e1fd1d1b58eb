// An LD_PRELOAD library that stops a program just before one of its file-system calls, so a
// test can run another operation at exactly that point. With ZUVO_PAUSE_AT=N it counts the
// calls below (all together) and, before the Nth, writes one byte to descriptor 100 and waits
// for one byte on descriptor 101; then the call goes ahead. Without it, it only passes calls on.

#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int notifyFd = 100;
constexpr int resumeFd = 101;

long pauseAt() {
    static const long at = [] {
        const char* text = getenv("ZUVO_PAUSE_AT");
        return text ? atol(text) : 0L;
    }();
    return at;
}

long calls = 0;  // the program is single-threaded; the count needs no lock

void maybePause() {
    if (pauseAt() <= 0 || ++calls != pauseAt()) return;
    char byte = 'p';
    if (write(notifyFd, &byte, 1) != 1) return;
    while (read(resumeFd, &byte, 1) < 0) {
    }
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    maybePause();
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    maybePause();
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    maybePause();
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int mkdir(const char* path, mode_t mode) {
    maybePause();
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}

int rename(const char* from, const char* to) {
    maybePause();
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    maybePause();
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    maybePause();
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    maybePause();
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return real(dir, path, flags);
}

int rmdir(const char* path) {
    maybePause();
    static const auto real = next<int (*)(const char*)>("rmdir");
    return real(path);
}

int fsync(int fd) {
    maybePause();
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

// A seek for data or a hole, between which a file that shrinks has no data at all.
off_t lseek(int fd, off_t offset, int whence) {
    maybePause();
    static const auto real = next<off_t (*)(int, off_t, int)>("lseek");
    return real(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    maybePause();
    static const auto real = next<off64_t (*)(int, off64_t, int)>("lseek64");
    return real(fd, offset, whence);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                        unsigned flags) {
    maybePause();
    static const auto real =
        next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    return real(in, inOffset, out, outOffset, length, flags);
}

}  // extern "C"
