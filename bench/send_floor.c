/* The portable durable floor of a send: writes each given file's bytes into a new file in a new
 * numbered folder of a new staging folder, starts write-back of each, flushes every file and
 * folder once from 8 threads, flushes the staging folder, renames it to NAME and flushes the
 * inbox. With --syncfs, one flush of the whole file system takes the place of all of them.
 *
 *   send_floor [--syncfs] INBOX NAME FILE...
 */

#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "floor_common.h"

/* Copies `from` into the new file `to`, through a buffer; the new file's descriptor. */
static int copy(const char* from, const char* to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("cannot open", from);
    const int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) fail("cannot create", to);
    static char buffer[1 << 16];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0) fail("cannot read", from);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w < 0) fail("cannot write", to);
            done += w;
        }
    }
    close(in);
    sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    return out;
}

int main(int argc, char** argv) {
    floorProgram = "send_floor";
    int first = 1;
    const int whole = argc > 1 && strcmp(argv[1], "--syncfs") == 0;
    first += whole;
    if (argc - first < 3) {
        fprintf(stderr, "usage: send_floor [--syncfs] INBOX NAME FILE...\n");
        return 2;
    }
    const char* inbox = argv[first];
    const char* name = argv[first + 1];
    const int files = argc - first - 2;
    char staging[4096], path[4096], job[4096];
    FORMAT(staging, sizeof staging, "%s/%s.partial", inbox, name);
    FORMAT(job, sizeof job, "%s/%s", inbox, name);
    if (mkdir(staging, 0700) != 0) fail("cannot create", staging);

    descriptors = calloc((size_t)files * 2, sizeof *descriptors);
    for (int i = 0; i < files; ++i) {
        char* source = argv[first + 2 + i];
        FORMAT(path, sizeof path, "%s/%d", staging, i);
        if (mkdir(path, 0700) != 0) fail("cannot create", path);
        const size_t folder = strlen(path);
        char base[4096];
        FORMAT(base, sizeof base, "%s", source);
        FORMAT(path + folder, sizeof path - folder, "/%s", basename(base));
        descriptors[count++] = copy(source, path);
        path[folder] = '\0';
        descriptors[count] = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptors[count++] < 0) fail("cannot open", path);
    }
    const int stagingFd = open(staging, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stagingFd < 0) fail("cannot open", staging);
    if (whole) {
        if (syncfs(stagingFd) != 0) fail("cannot flush", staging);
    } else {
        flushAll();
        if (fsync(stagingFd) != 0) fail("cannot flush", staging);
    }
    if (rename(staging, job) != 0) fail("cannot rename", staging);
    const int inboxFd = open(inbox, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (inboxFd < 0 || fsync(inboxFd) != 0) fail("cannot flush", inbox);
    return 0;
}
