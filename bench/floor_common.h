/* What the C floors share: failing with the system's reason, a path that must fit its buffer,
 * flushing descriptors from a few threads, and the sorted names of a folder. Each program
 * includes it once, with _GNU_SOURCE defined first, and names itself in `floorProgram`. */

#ifndef ZUVO_BENCH_FLOOR_COMMON_H
#define ZUVO_BENCH_FLOOR_COMMON_H

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* floorProgram;

static inline void fail(const char* what, const char* path) {
    fprintf(stderr, "%s: %s %s: %s\n", floorProgram, what, path, strerror(errno));
    exit(1);
}

/* Formats into `out` of `size` bytes; a path that does not fit fails. */
#define FORMAT(out, size, ...)                                 \
    do {                                                       \
        if (snprintf(out, size, __VA_ARGS__) >= (int)(size)) { \
            errno = ENAMETOOLONG;                              \
            fail("cannot name", "a path");                     \
        }                                                      \
    } while (0)

/* The descriptors that flushSome flushes, each once, whichever thread takes it. */
static int* descriptors;
static int count;
static atomic_int next;

enum { flushThreads = 8 };

static inline void* flushSome(void* unused) {
    (void)unused;
    for (int i; (i = atomic_fetch_add(&next, 1)) < count;) {
        if (fsync(descriptors[i]) != 0) fail("cannot flush", "an item");
    }
    return NULL;
}

/* Flushes every one of the descriptors from flushThreads threads, this one among them. */
static inline void flushAll(void) {
    pthread_t threads[flushThreads - 1];
    for (int t = 0; t < flushThreads - 1; ++t) pthread_create(&threads[t], NULL, flushSome, NULL);
    flushSome(NULL);
    for (int t = 0; t < flushThreads - 1; ++t) pthread_join(threads[t], NULL);
}

static inline int byName(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

/* The names in the open folder `dir`, "." and ".." left out, sorted; their number in `found`. */
static inline char** sortedNames(int dir, size_t* found) {
    DIR* listing = fdopendir(dup(dir));
    if (!listing) fail("cannot list", "the inbox");
    size_t room = 1024;
    char** names = malloc(room * sizeof *names);
    *found = 0;
    for (struct dirent* entry; (entry = readdir(listing));) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (*found == room) names = realloc(names, (room *= 2) * sizeof *names);
        names[(*found)++] = strdup(entry->d_name);
    }
    closedir(listing);
    qsort(names, *found, sizeof *names, byName);
    return names;
}

#endif
