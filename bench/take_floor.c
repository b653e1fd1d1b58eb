/* The durable floor of a take: lists the inbox once and sorts it, and for each entry that is no
 * staging folder opens its folder (never through a link), passes it over when it holds a claim
 * marker, reads its record (never through a link, a regular file), finds the record's keys and
 * its files, opens each file beneath the folder (openat2 with RESOLVE_BENEATH) and checks it is a
 * regular file, then claims the job with an O_EXCL marker and writes its line; at the end, one
 * syncfs puts every claim on stable storage. The lines go out through one buffer.
 *
 *   take_floor INBOX
 */

#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "floor_common.h"

/* Whether `job` opens, beneath `dir`, as a regular file. */
static int regularBeneath(int dir, const char* file) {
    struct open_how how = {.flags = O_PATH | O_CLOEXEC,
                           .resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS};
    const int fd = (int)syscall(SYS_openat2, dir, file, &how, sizeof how);
    if (fd < 0) return 0;
    struct stat st;
    const int regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

int main(int argc, char** argv) {
    floorProgram = "take_floor";
    if (argc != 2) {
        fprintf(stderr, "usage: take_floor INBOX\n");
        return 2;
    }
    const char* inbox = argv[1];
    const int inboxFd = open(inbox, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inboxFd < 0) fail("cannot open", inbox);
    size_t count = 0;
    char** names = sortedNames(inboxFd, &count);

    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    char record[1 << 16];
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) {
        const char* name = names[i];
        const size_t length = strlen(name);
        if (length >= 8 && strcmp(name + length - 8, ".partial") == 0) continue;
        const int dir = openat(inboxFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        struct stat st;
        if (fstatat(dir, ".taken", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            close(dir);
            continue;
        }
        const int fd = openat(dir, "job.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        ssize_t size = -1;
        if (fd >= 0) {
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (off_t)sizeof record) {
                size = read(fd, record, sizeof record - 1);
            }
            close(fd);
        }
        if (size <= 0) {
            close(dir);
            continue;
        }
        record[size] = '\0';
        char* files = strstr(record, "\"files\":[");
        int whole = files && strstr(record, "\"id\":") && strstr(record, "\"deviceId\":") &&
                    strstr(record, "\"createdAt\":");
        char paths[8192] = "";
        size_t used = 0;
        for (char* at = files ? files + 9 : NULL; whole && at && *at == '"';) {
            char* end = strchr(at + 1, '"');
            if (!end) break;
            *end = '\0';
            whole = regularBeneath(dir, at + 1);
            used += (size_t)snprintf(paths + used, sizeof paths - used, "%s\"%s/%s/%s\"",
                                     used ? "," : "", inbox, name, at + 1);
            *end = '"';
            at = end + 1;
            if (*at == ',') ++at;
        }
        if (whole) {
            const int marker =
                openat(dir, ".taken", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (marker >= 0) {
                close(marker);
                printf("{\"job\":%s,\"urls\":[%s],\"name\":\"%s\"}\n", record, paths, name);
                ++taken;
            }
        }
        close(dir);
    }
    if (syncfs(inboxFd) != 0) fail("cannot flush", inbox);
    if (fflush(stdout) != 0) fail("cannot write", "the output");
    return 0;
}
