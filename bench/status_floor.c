/* The floor of a status: lists the inbox once and sorts it, and for each entry that is no
 * staging folder opens its folder (never through a link), tests its claim marker, reads its
 * record (never through a link) and takes the device and the count of files from it; then
 * prints one line per entry in columns (name, state, age, device, files) as zuvo-handoff status
 * does, through one buffer.
 *
 *   status_floor INBOX
 */

#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "floor_common.h"

struct Row {
    char* name;
    const char* state;
    char age[32];
    char device[256];
    char files[32];
    int columns;
};

/* As zuvo-handoff status writes an age of `s` seconds. */
static void formatAge(long long s, char* out, size_t size) {
    if (s < 0) {
        out[0] = '-';
        formatAge(-s, out + 1, size - 1);
    } else if (s < 60) {
        snprintf(out, size, "%llds", s);
    } else if (s < 3600) {
        snprintf(out, size, "%lldm%02llds", s / 60, s % 60);
    } else if (s < 86400) {
        snprintf(out, size, "%lldh%02lldm", s / 3600, s / 60 % 60);
    } else {
        snprintf(out, size, "%lldd%02lldh", s / 86400, s / 3600 % 24);
    }
}

/* The string value of `key` in the record, copied into `out`; 0 when there is none. */
static int stringOf(const char* record, const char* key, char* out, size_t size) {
    const char* at = strstr(record, key);
    if (!at) return 0;
    at += strlen(key);
    const char* end = strchr(at, '"');
    if (!end || (size_t)(end - at) >= size) return 0;
    memcpy(out, at, (size_t)(end - at));
    out[end - at] = '\0';
    return 1;
}

int main(int argc, char** argv) {
    floorProgram = "status_floor";
    if (argc != 2) {
        fprintf(stderr, "usage: status_floor INBOX\n");
        return 2;
    }
    const int inbox = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inbox < 0) return 0;
    size_t count = 0;
    char** names = sortedNames(inbox, &count);

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct Row* rows = calloc(count ? count : 1, sizeof *rows);
    char record[1 << 16];
    for (size_t i = 0; i < count; ++i) {
        struct Row* row = &rows[i];
        row->name = names[i];
        row->columns = 3;
        row->state = "unreadable";
        struct stat st;
        const int dated = fstatat(inbox, names[i], &st, AT_SYMLINK_NOFOLLOW) == 0;
        long long age =
            dated ? now.tv_sec - st.st_mtim.tv_sec - (now.tv_nsec < st.st_mtim.tv_nsec ? 1 : 0) : 0;
        if (dated) {
            formatAge(age, row->age, sizeof row->age);
        } else {
            strcpy(row->age, "?");
        }
        const size_t length = strlen(names[i]);
        if (length >= 8 && strcmp(names[i] + length - 8, ".partial") == 0) {
            row->state = "staging";
            continue;
        }
        const int dir = openat(inbox, names[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        const int taken = fstatat(dir, ".taken", &st, AT_SYMLINK_NOFOLLOW) == 0;
        const int fd = openat(dir, "job.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        ssize_t size = fd < 0 ? -1 : read(fd, record, sizeof record - 1);
        if (fd >= 0) close(fd);
        close(dir);
        if (size <= 0) continue;
        record[size] = '\0';
        if (!stringOf(record, "\"deviceId\":\"", row->device, sizeof row->device)) continue;
        const char* files = strstr(record, "\"files\":[");
        if (!files) continue;
        int n = 0;
        for (const char* at = files + 9; *at && *at != ']'; ++at) n += *at == '"';
        n /= 2;
        if (n == 0 && strstr(record, "\"text\":")) {
            strcpy(row->files, "text");
        } else {
            snprintf(row->files, sizeof row->files, "%d %s", n, n == 1 ? "file" : "files");
        }
        row->state = taken ? "taken" : "pending";
        row->columns = 5;
    }

    size_t widths[5] = {0};
    for (size_t i = 0; i < count; ++i) {
        const char* cells[5] = {rows[i].name, rows[i].state, rows[i].age, rows[i].device,
                                rows[i].files};
        for (int c = 0; c < rows[i].columns; ++c) {
            if (strlen(cells[c]) > widths[c]) widths[c] = strlen(cells[c]);
        }
    }
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    for (size_t i = 0; i < count; ++i) {
        const char* cells[5] = {rows[i].name, rows[i].state, rows[i].age, rows[i].device,
                                rows[i].files};
        for (int c = 0; c < rows[i].columns; ++c) {
            if (c + 1 < rows[i].columns) {
                printf("%-*s  ", (int)widths[c], cells[c]);
            } else {
                printf("%s\n", cells[c]);
            }
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
