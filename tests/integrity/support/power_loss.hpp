#pragma once

// Simulated power loss, in the manner of LevelDB's fault-injection environment: from the
// system calls that a run made (its strace -y trace), works out what had reached stable
// storage when the run stopped, and turns a copy of the run's files into what a machine that
// lost power at that moment would find.
//
// The model (that of a file system without data ordering guarantees and without a journal, the
// weakest that POSIX programs are expected to cope with):
// - A file's data is durable up to the length it had at its last fsync or fdatasync; what was
//   written after it is lost (the file is cut back to that length). A FICLONE copy counts as
//   written whole.
// - A directory entry made or removed by mkdir, creat/open(O_CREAT), rename or unlink/rmdir is
//   durable only when the directory that holds it (for a rename, the one that holds the new
//   name) is fsynced afterwards. fsync of a file makes its data durable, not its name.
// - An item that the run made also needs a flush of its own after it was made (an fsync of it,
//   or a sync of everything): without a journal, the file system writes a new inode only then,
//   and the check after a crash clears an entry whose inode never reached the disk, empty files
//   and directories among them.
// - Lost entries are undone newest first: created ones disappear with all below them, renamed
//   ones move back (a name that the rename replaced comes back with its old content), removed
//   ones return with the content they had before the run (an item that the run made and
//   removed returns holding zeros of its durable length).
// - A file made with O_TMPFILE has no name until linkat gives it one, which is an entry like
//   any other. A further name that linkat gives a file is an entry too, and needs a flush of the
//   file after it (its link count is the file's) as well as of its directory.
// - Everything present before the run is durable, and so is the directory of the world itself.
// One state is produced for each stopping point: the one that loses all that could be lost.
// The states that keep part of it lie between that state and the run's own; a run stopped
// earlier yields them for the prefixes of the trace.
//
// A journaled file system whose data is written late (ext4's default, data=ordered with
// delayed allocation) can lose in another way, which the model gives as a second state: its
// journal has committed every change of names and links of the run, in order, but a file's
// data only as far as its last flush, so that a new file not flushed is there, empty.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "syscall_trace.hpp"

namespace zuvo::integrity {

// The files and directories below a directory, with the content of each file.
struct Snapshot {
    struct Item {
        bool directory = false;
        std::string content;
    };
    std::map<std::string, Item> items;  // by path relative to the directory

    static Snapshot of(const std::filesystem::path& dir);
};

// Which of the two states a loss gives.
enum class Durability {
    flushedOnly,     // only what was flushed: no journal
    namesCommitted,  // every change of names committed, data as far as it was flushed
};

// Applies the loss to `copy`, a copy of `world` taken after the traced run, where `before` is
// `world` as it was when the run started. Returns the calls on `world` that the model does not
// know how to undo (then the copy is not a faithful state and the caller should say so).
std::vector<std::string> losePower(const Snapshot& before, const std::vector<SyscallRecord>& trace,
                                   const std::filesystem::path& world,
                                   const std::filesystem::path& copy,
                                   Durability durability = Durability::flushedOnly);

// Copies a directory tree (files, directories; links are refused).
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zuvo::integrity
