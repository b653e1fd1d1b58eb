/* The durable floor of a send to several devices: stages one job per name, each a staging
 * folder with a numbered folder for each file, writes each file's bytes once, into the first
 * job, and hard-links that copy into the other jobs; starts write-back of each copy, flushes
 * every copy (after its links), every folder from 8 threads, renames each staging folder to its
 * NAME and flushes the inbox once.
 *
 *   send_devices_floor INBOX NAME... -- FILE...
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

/* Copies `from` into the new file `to` with copy_file_range; the new file's descriptor. */
static int copy(const char* from, const char* to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("cannot open", from);
    const int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) fail("cannot create", to);
    for (ssize_t n; (n = copy_file_range(in, NULL, out, NULL, (size_t)1 << 30, 0)) != 0;) {
        if (n < 0) fail("cannot copy", from);
    }
    close(in);
    sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    return out;
}

int main(int argc, char** argv) {
    floorProgram = "send_devices_floor";
    int separator = 2;
    while (separator < argc && strcmp(argv[separator], "--") != 0) ++separator;
    const int jobs = separator - 2;
    const int files = argc - separator - 1;
    if (argc < 2 || jobs < 1 || files < 1) {
        fprintf(stderr, "usage: send_devices_floor INBOX NAME... -- FILE...\n");
        return 2;
    }
    const char* inbox = argv[1];
    char** names = argv + 2;
    char** sources = argv + separator + 1;
    descriptors = calloc((size_t)(jobs * (files + 1) + files), sizeof *descriptors);
    char path[4096], first[4096], job[4096];
    for (int j = 0; j < jobs; ++j) {
        FORMAT(job, sizeof job, "%s/%s.partial", inbox, names[j]);
        if (mkdir(job, 0700) != 0) fail("cannot create", job);
        for (int i = 0; i < files; ++i) {
            char base[4096];
            FORMAT(base, sizeof base, "%s", sources[i]);
            FORMAT(path, sizeof path, "%s/%d", job, i);
            if (mkdir(path, 0700) != 0) fail("cannot create", path);
            const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) fail("cannot open", path);
            descriptors[count++] = folder;
            FORMAT(path, sizeof path, "%s/%d/%s", job, i, basename(base));
            if (j == 0) continue;
            FORMAT(first, sizeof first, "%s/%s.partial/%d/%s", inbox, names[0], i, basename(base));
            if (link(first, path) != 0) fail("cannot link", path);
        }
        if (j == 0) {
            for (int i = 0; i < files; ++i) {
                char base[4096];
                FORMAT(base, sizeof base, "%s", sources[i]);
                FORMAT(path, sizeof path, "%s/%d/%s", job, i, basename(base));
                descriptors[jobs * (files + 1) + i] = copy(sources[i], path);
            }
        }
        const int staging = open(job, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (staging < 0) fail("cannot open", job);
        descriptors[count++] = staging;
    }
    count = jobs * (files + 1) + files;
    flushAll();
    for (int j = 0; j < jobs; ++j) {
        FORMAT(job, sizeof job, "%s/%s.partial", inbox, names[j]);
        FORMAT(path, sizeof path, "%s/%s", inbox, names[j]);
        if (rename(job, path) != 0) fail("cannot rename", job);
    }
    const int inboxFd = open(inbox, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (inboxFd < 0 || fsync(inboxFd) != 0) fail("cannot flush", inbox);
    return 0;
}
