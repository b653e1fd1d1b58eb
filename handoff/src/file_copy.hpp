#pragma once

#include <sys/types.h>
#include <unistd.h>

// Copying a regular file's content between two open descriptors, by the cheapest means the
// kernel and the file system offer: a clone, else only the data regions (holes stay holes),
// else a plain sequential copy.
namespace zuvo::file_copy {

// Where data and holes lie, as lseek(2) tells with SEEK_DATA and SEEK_HOLE.
using Seek = off_t (*)(int fd, off_t offset, int whence);

// The means a copy may use; tests narrow them to reach the fallbacks.
struct Strategies {
    bool clone = true;
    Seek seek = ::lseek;
};

// Copies the content of the regular file `from`, whose size is `size`, to the empty file `to`,
// both descriptors at offset 0. Returns 0, else the errno. Flushes nothing.
int copyContents(int from, int to, off_t size, const Strategies& strategies = {}) noexcept;

}  // namespace zuvo::file_copy
