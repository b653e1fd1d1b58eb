#pragma once

#include <sys/types.h>

// The modes that the store's items are made with: open to their owner alone, whatever the
// umask, as mail and key stores keep theirs.
namespace zuvo::private_modes {

inline constexpr mode_t directory = 0700;
inline constexpr mode_t file = 0600;

// A copy keeps what its source allows the owner (an executable stays executable) and allows no
// one else anything.
constexpr mode_t ofCopy(mode_t source) {
    return source & 0700;
}

// A umask can only take bits from the mode asked for at creation, which grants others nothing;
// these give back what it took from the owner of `wanted` (a umask such as 0277 would leave the
// store unable to use its own items). One status call where nothing was taken. 0 or the errno.
int restoreOwner(int fd, mode_t wanted) noexcept;
// The same for the directory just made at `path`. One that is gone by then, or is no longer a
// directory, is left to the next step that uses it.
int restoreOwnerOfDirectory(const char* path, mode_t wanted) noexcept;

// Whether the process's umask takes nothing from the owner, as the kernel tells; false when it
// cannot be told. Where it does not, what is made needs no restoring.
bool umaskSparesOwner() noexcept;

}  // namespace zuvo::private_modes
