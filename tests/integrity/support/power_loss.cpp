/*
 * Works out what a directory tree would hold if power failed at the end of a traced run, and
 * changes a copy of the tree to match. A snapshot from before the run seeds the model; the trace
 * is then replayed in order, moving names among numbered nodes and logging each change of a name
 * with its trace position. Afterwards the log is walked from newest to oldest, and changes without
 * the flushes they need are reverted, in the copy and in the name table together. Last, files are
 * cut to their flushed length.
 */
#include "power_loss.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "store_check.hpp"

namespace zuvo::integrity {
namespace {

// A file or directory, apart from its names: several names may lead to one node, and a node
// outlives the last of them so that a removal can be undone. The counts are bytes: 300 written, a
// flush and 200 more give `written` 500 and `durable` 300.
struct Node {
    bool directory = false;
    bool initial = false;  // present before the run, and durable with its content
    std::string initialContent;
    std::uint64_t written = 0;  // bytes the run wrote to it
    std::uint64_t durable = 0;  // bytes written by its last flush
    bool cloned = false;
    bool durableClone = false;
    // -1 lies before every trace position, so a node never flushed makes no change durable.
    long lastSync = -1;  // trace position of its last flush
};

// One change of a directory entry. Directories are held as node numbers, not paths, as they may be
// renamed later or moved back by an undo.
struct Change {
    enum Kind { created, removed, renamed, exchanged } kind;
    long at;
    int node;
    int parent;  // the directory of `name`: the new entry, the removed one, the old name
    std::string name;
    int newParent = -1;  // renamed: the directory of the new name; exchanged: of the other
    std::string newName;
    int replaced = -1;  // renamed: the node that the new name held before; exchanged: the other
};

// "store/inbox" gives "store", and "store" gives the empty string, which is the world itself.
std::string parentOf(const std::string& rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string nameOf(const std::string& rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

// Holds the tree as `names_` (path to node number) over `nodes_`. The order of use is fixed:
// construct it from the state before the run, apply() the whole trace once, then call
// loseUnflushed(), which rewrites the name table as it goes.
class Model {
  public:
    Model(const Snapshot& before, std::string world) : world_(std::move(world)) {
        // The world itself is no item of the snapshot, so it gets its node here under the empty
        // path; without it nothing at the top level would have a parent.
        Node root;
        root.directory = true;
        root.initial = true;
        names_[""] = add(root);
        for (const auto& [rel, item] : before.items) {
            Node node;
            node.directory = item.directory;
            node.initial = true;
            node.initialContent = item.content;
            // All of the old content counts as flushed: 50 bytes appended to a file of 100 and
            // never flushed are cut back to 100.
            node.durable = item.content.size();
            names_[rel] = add(node);
        }
    }

    // A failed call is passed over but still uses up its position, which keeps `at` equal to the
    // index in the trace.
    void apply(const std::vector<SyscallRecord>& trace) {
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i].succeeded()) step(static_cast<long>(i), trace[i]);
        }
    }

    // Undoes what did not reach the disk, on `copy`: with `namesCommitted`, only data.
    void loseUnflushed(const std::filesystem::path& copy, bool namesCommitted) {
        // Newest first, as older changes are undone by the names that the newer ones leave: a file
        // created in a directory after its rename goes before the directory moves back.
        for (auto change = changes_.rbegin(); change != changes_.rend() && !namesCommitted;
             ++change) {
            // A rename stays once the directory of the new name is flushed after it; an exchange
            // needs both directories flushed.
            const int dir = change->kind == Change::renamed ? change->newParent : change->parent;
            const bool entryFlushed =
                nodes_[dir].lastSync > change->at &&
                (change->kind != Change::exchanged || nodes_[change->parent].lastSync > change->at);
            // A new entry needs its item flushed as well. A file created at 5 and flushed at 12,
            // in a directory flushed at 20, stays; without the flush at 12 its `lastSync` is -1
            // and the entry goes.
            const bool itemFlushed =
                change->kind != Change::created || nodes_[change->node].lastSync > change->at;
            if (entryFlushed && itemFlushed) continue;  // flushed: stays
            undo(*change, copy);
        }
        for (const auto& [rel, id] : names_) {
            const Node& node = nodes_[id];
            if (node.directory || (node.initial && node.written == 0 && !node.cloned)) continue;
            std::error_code ec;
            const auto path = copy / rel;
            const auto size = std::filesystem::file_size(path, ec);
            if (ec) continue;
            // A clone brings no byte count, so a flushed one keeps its whole size; an unflushed
            // one falls back to the bytes of the last flush, 0 for a new file.
            const std::uint64_t keep = node.cloned && node.durableClone ? size : node.durable;
            if (keep < size) std::filesystem::resize_file(path, keep, ec);
        }
    }

    std::vector<std::string> unknown;

  private:
    // Numbers are indexes and stay valid as `nodes_` grows; pointers and references to nodes may
    // not, so none may be held across a call to this.
    int add(Node node) {
        nodes_.push_back(std::move(node));
        return static_cast<int>(nodes_.size() - 1);
    }

    // The path relative to the world, if `absolute` lies in it.
    std::optional<std::string> relative(const std::string& absolute) const {
        const std::string normal = std::filesystem::path(absolute).lexically_normal().native();
        std::string path = normal;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // With the world at "/t/w", "/t/w/a/../b/" gives "b", "/t/w" gives the empty string, and
        // "/t/w2" gives nothing, thanks to the slash in the prefix.
        if (path == world_) return std::string();
        if (path.starts_with(world_ + "/")) return path.substr(world_.size() + 1);
        return std::nullopt;
    }

    std::optional<int> nodeAt(const std::string& rel) const {
        const auto it = names_.find(rel);
        if (it == names_.end()) return std::nullopt;
        return it->second;
    }

    // Searches the whole table, as nodes don't record their names. A file with several names gives
    // the first in map order; a directory has at most one, since linkat refuses directories here.
    // Nothing means that the node has no name now.
    std::optional<std::string> pathOf(int node) const {
        for (const auto& [rel, id] : names_) {
            if (id == node) return rel;
        }
        return std::nullopt;
    }

    // Moves an item with all that lies below it: from "inbox/a.partial" to "inbox/a", the entry
    // "inbox/a.partial/0" becomes "inbox/a/0".
    void moveNames(const std::string& from, const std::string& to) {
        // Collected apart, so the loop can't meet an entry it has just moved. The merge leaves a
        // key that exists as it is, so an old entry at the target would win over the moved one.
        std::map<std::string, int> moved;
        for (auto it = names_.begin(); it != names_.end();) {
            if (it->first == from || it->first.starts_with(from + "/")) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = names_.erase(it);
            } else {
                ++it;
            }
        }
        names_.merge(moved);
    }

    // The nodes stay in `nodes_`, where the change log still refers to them.
    void eraseNames(const std::string& rel) {
        for (auto it = names_.begin(); it != names_.end();) {
            if (it->first == rel || it->first.starts_with(rel + "/")) {
                it = names_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void unknownCall(const SyscallRecord& record) { unknown.push_back(record.line); }

    void create(long at, const std::string& rel, bool directory, const SyscallRecord& record) {
        const auto parent = nodeAt(parentOf(rel));
        // An entry whose parent is unknown could not be judged or undone later, so the call is
        // reported instead of logged.
        if (!parent || rel.empty()) return unknownCall(record);
        Node node;
        node.directory = directory;
        const int id = add(node);
        names_[rel] = id;
        changes_.push_back({Change::created, at, id, *parent, nameOf(rel), -1, {}, -1});
    }

    // Swaps the items at `a` and `b` (RENAME_EXCHANGE).
    void exchange(long at, const std::string& a, const std::string& b,
                  const SyscallRecord& record) {
        // All four are looked up before the swap, after which `a` and `b` lead to each other's
        // node.
        const auto first = nodeAt(a);
        const auto second = nodeAt(b);
        const auto firstParent = nodeAt(parentOf(a));
        const auto secondParent = nodeAt(parentOf(b));
        if (!first || !second || !firstParent || !secondParent) return unknownCall(record);
        swapNames(a, b);
        changes_.push_back({Change::exchanged, at, *first, *firstParent, nameOf(a), *secondParent,
                            nameOf(b), *second});
    }

    // Three moves, since moving `b` straight onto `a` would collide with the entries there.
    void swapNames(const std::string& a, const std::string& b) {
        const std::string aside = a + "\n";  // no name of the world holds a line break
        moveNames(a, aside);
        moveNames(b, a);
        moveNames(aside, b);
    }

    void remove(long at, const std::string& rel, const SyscallRecord& record) {
        const auto node = nodeAt(rel);
        const auto parent = nodeAt(parentOf(rel));
        if (!node || !parent) return unknownCall(record);
        eraseNames(rel);
        changes_.push_back({Change::removed, at, *node, *parent, nameOf(rel), -1, {}, -1});
    }

    void rename(long at, const std::string& from, const std::string& to,
                const SyscallRecord& record) {
        const auto node = nodeAt(from);
        const auto oldParent = nodeAt(parentOf(from));
        const auto newParent = nodeAt(parentOf(to));
        if (!node || !oldParent || !newParent) return unknownCall(record);
        Change change{Change::renamed, at,         *node,      *oldParent,
                      nameOf(from),    *newParent, nameOf(to), -1};
        // An item already at `to` is remembered, so that an undo can bring it back, and its names
        // are cleared to make room for moveNames().
        if (const auto replaced = nodeAt(to)) {
            change.replaced = *replaced;
            eraseNames(to);
        }
        moveNames(from, to);
        changes_.push_back(change);
    }

    // The file that the descriptor argument `arg` ("3</a/b>") names: the one it was opened as
    // while it shows the name it was opened by, which stays when that name is removed.
    Node* fileOf(const std::string& arg) {
        const std::string shown = descriptorPath(arg);
        // The conversion stops at the `<`, so "3</a/b>" gives 3. A number reused for another file
        // shows another path and falls through to the lookup by name.
        const auto it = opened_.find(std::strtol(arg.c_str(), nullptr, 10));
        if (it != opened_.end() && shown == it->second.second) return &nodes_[it->second.first];
        return fileAt(shown);
    }

    // Null for what lies outside the world, such as a pipe, so writes there are ignored. Use the
    // pointer before the next add().
    Node* fileAt(const std::string& absolute) {
        if (const auto it = anonymous_.find(absolute); it != anonymous_.end()) {
            return &nodes_[it->second];
        }
        const auto rel = relative(absolute);
        if (!rel) return nullptr;
        const auto node = nodeAt(*rel);
        return node ? &nodes_[*node] : nullptr;
    }

    // Turns one successful call into changes of names, byte counts or flush positions. A call not
    // named in any branch leaves the model as it is.
    void step(long at, const SyscallRecord& r) {
        const auto& a = r.args;
        // A missing argument reads as empty, so plain rename, which has only two, can be asked for
        // its flags below.
        const auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
        const std::string& name = r.name;

        if (name == "openat" || name == "open" || name == "creat") {
            const std::string path = name == "openat" ? pathAt(arg(0), arg(1)) : unquoted(arg(0));
            const std::string flags = name == "openat" ? arg(2)
                                      : name == "open" ? arg(1)
                                                       : "O_CREAT";
            const auto rel = relative(path);
            if (!rel) return;
            // Kept for linkat, which may name a file through its descriptor number.
            descriptors_[r.value()] = descriptorPath(r.result);
            if (flags.find("O_TMPFILE") != std::string::npos) {
                // A file without a name until linkat gives it one.
                anonymous_[descriptorPath(r.result)] = add(Node{});
                return;
            }
            const bool exists = nodeAt(*rel).has_value();
            // Emptying a file can't be told by a byte count that only grows, so it is reported; on
            // a new file the flag has nothing to empty.
            if (flags.find("O_TRUNC") != std::string::npos && exists) return unknownCall(r);
            if (flags.find("O_CREAT") != std::string::npos && !exists) create(at, *rel, false, r);
            if (const auto node = nodeAt(*rel)) {
                opened_[r.value()] = {*node, descriptorPath(r.result)};
            }
        } else if (name == "mkdir" || name == "mkdirat") {
            const auto rel = relative(name == "mkdir" ? unquoted(arg(0)) : pathAt(arg(0), arg(1)));
            if (rel) create(at, *rel, true, r);
        } else if (name == "rename" || name == "renameat" || name == "renameat2") {
            const bool at2 = name != "rename";
            const auto from = relative(at2 ? pathAt(arg(0), arg(1)) : unquoted(arg(0)));
            const auto to = relative(at2 ? pathAt(arg(2), arg(3)) : unquoted(arg(1)));
            if (!from && !to) return;
            // A move across the edge of the world brings in or takes out items that the model
            // knows nothing of.
            if (!from || !to) return unknownCall(r);
            if (arg(4).find("RENAME_EXCHANGE") != std::string::npos) {
                return exchange(at, *from, *to, r);
            }
            rename(at, *from, *to, r);
        } else if (name == "unlink" || name == "rmdir" || name == "unlinkat") {
            const auto rel =
                relative(name == "unlinkat" ? pathAt(arg(0), arg(1)) : unquoted(arg(0)));
            if (rel) remove(at, *rel, r);
        } else if (name == "write" || name == "writev" || name == "sendfile") {
            // The result is counted, not the length asked for: a short write of 100 bytes out of
            // 4096 adds 100.
            if (Node* node = fileOf(arg(0))) node->written += r.value();
        } else if (name == "copy_file_range") {
            // The output descriptor is the third argument here, but the first in the calls above.
            if (Node* node = fileOf(arg(2))) node->written += r.value();
        } else if (name == "ioctl") {
            if (arg(1).find("FICLONE") == std::string::npos) return;
            if (Node* node = fileOf(arg(0))) node->cloned = true;
        } else if (name == "fsync" || name == "fdatasync") {
            if (Node* node = fileOf(arg(0))) {
                // The position decides on entries, for a directory and for a newly created item;
                // the two lines after it freeze how much data is kept.
                node->lastSync = at;
                node->durable = node->written;
                node->durableClone = node->cloned;
            }
        } else if (name == "sync" || name == "syncfs") {
            // Counts as a flush of every node, whether it has a name or not.
            for (auto& node : nodes_) {
                node.lastSync = at;
                node.durable = node.written;
                node.durableClone = node.cloned;
            }
        } else if (name == "linkat") {
            // Naming an O_TMPFILE file: linkat(fd, "", dir, name, AT_EMPTY_PATH), or through
            // /proc/self/fd/N; or a further name of a file that has one.
            std::string from = arg(1) == "\"\"" ? descriptorPath(arg(0)) : pathAt(arg(0), arg(1));
            if (from.starts_with("/proc/self/fd/")) {
                // "/proc/self/fd/" is 14 characters long, so "/proc/self/fd/7" leaves 7.
                from = descriptors_[std::strtol(from.c_str() + 14, nullptr, 10)];
            }
            const auto to = relative(pathAt(arg(2), arg(3)));
            const auto fromRel = relative(from);
            if (!to && !fromRel) return;
            const auto parent = to ? nodeAt(parentOf(*to)) : std::nullopt;
            std::optional<int> node;
            if (const auto anonymous = anonymous_.find(from); anonymous != anonymous_.end()) {
                node = anonymous->second;
            } else if (fromRel) {
                node = nodeAt(*fromRel);
            }
            if (!to || !node || nodes_[*node].directory || !parent || nodeAt(*to)) {
                return unknownCall(r);
            }
            // Both names now lead to one node, so bytes written and flushed through either count
            // for both.
            names_[*to] = *node;
            changes_.push_back({Change::created, at, *node, *parent, nameOf(*to), -1, {}, -1});
        } else if (name == "link" || name == "symlink" || name == "symlinkat" ||
                   name == "truncate" || name == "ftruncate" || name == "fallocate" ||
                   name == "pwrite64" || name == "pwritev" || name == "pwritev2" ||
                   name == "mknod" || name == "mknodat" || name == "exchangedata") {
            // These calls are not modelled: one is reported, once, at the first argument that
            // leads into the world, and ignored if none does.
            for (std::size_t i = 0; i < a.size(); ++i) {
                const std::string path =
                    a[i].starts_with("\"") ? unquoted(a[i]) : descriptorPath(a[i]);
                if (relative(path)) return unknownCall(r);
            }
        }
    }

    // Writes the node's pre-loss content at `rel` of `copy`.
    void restore(int id, const std::string& rel, const std::filesystem::path& copy) {
        const Node& node = nodes_[id];
        std::error_code ec;
        if (node.directory) {
            // Only the directory itself: what was removed from it earlier comes back as the walk
            // reaches those older changes, unless their removal was flushed.
            std::filesystem::create_directory(copy / rel, ec);
        } else {
            std::ofstream out(copy / rel, std::ios::binary | std::ios::trunc);
            // The trace gives counts, not bytes, so a file that the run made comes back as zeros
            // of its flushed length.
            out << (node.initial ? node.initialContent : std::string(node.durable, '\0'));
        }
        names_[rel] = id;
    }

    // Changes the copy and `names_` alike, to keep them in step for the older changes still to
    // come. If a directory concerned has no name left, there is no place to undo anything in, and
    // the change is passed over.
    void undo(const Change& change, const std::filesystem::path& copy) {
        std::error_code ec;
        switch (change.kind) {
            case Change::created: {
                // By its own name: a file may have others.
                const auto dir = pathOf(change.parent);
                if (!dir) return;
                const std::string rel = join(*dir, change.name);
                // The name may hold another node by now, or none if a later removal was flushed
                // and stayed; an empty optional differs from every number.
                if (nodeAt(rel) != change.node) return;
                // Takes all that lies below as well: if the directory "0" was never flushed, a
                // flushed file in it is lost too.
                std::filesystem::remove_all(copy / rel, ec);
                eraseNames(rel);
                return;
            }
            case Change::removed: {
                const auto dir = pathOf(change.parent);
                if (!dir) return;
                restore(change.node, join(*dir, change.name), copy);
                return;
            }
            case Change::exchanged: {
                const auto first = pathOf(change.parent);
                const auto second = pathOf(change.newParent);
                if (!first || !second) return;
                const std::string a = join(*first, change.name);
                const std::string b = join(*second, change.newName);
                const auto aside = copy / (a + ".exchanged");
                std::filesystem::rename(copy / a, aside, ec);
                std::filesystem::rename(copy / b, copy / a, ec);
                std::filesystem::rename(aside, copy / b, ec);
                swapNames(a, b);
                return;
            }
            case Change::renamed: {
                // By its new name: a file may have others.
                std::optional<std::string> now;
                if (const auto newDir = pathOf(change.newParent)) {
                    const std::string renamed = join(*newDir, change.newName);
                    if (nodeAt(renamed) == change.node) now = renamed;
                }
                // Otherwise another name of the node will do, as when a later rename was flushed
                // and stayed.
                if (!now) now = pathOf(change.node);
                const auto dir = pathOf(change.parent);
                if (!now || !dir) return;
                const std::string back = join(*dir, change.name);
                std::filesystem::rename(copy / *now, copy / back, ec);
                moveNames(*now, back);
                // Only after the move is the place free for the item that the rename had replaced.
                if (change.replaced >= 0) restore(change.replaced, *now, copy);
                return;
            }
        }
    }

    std::string world_;
    std::map<std::string, int> anonymous_;     // O_TMPFILE files, by the path -y shows for them
    std::map<long, std::string> descriptors_;  // what each open descriptor showed when opened
    // The file each descriptor was opened as, and the path it showed then.
    std::map<long, std::pair<int, std::string>> opened_;
    // Indexed by node number; nothing is taken out, so numbers in the log stay good.
    std::vector<Node> nodes_;
    std::map<std::string, int> names_;
    // In trace order, which the walk from the back relies on.
    std::vector<Change> changes_;
};

}  // namespace

// Reads all content into memory, as the run may remove or change the files and an undo needs the
// old bytes. Keys are relative to `dir`, to match the model's names.
Snapshot Snapshot::of(const std::filesystem::path& dir) {
    Snapshot snapshot;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        Item item;
        // Looks at the entry itself; a plain status would follow a link and hide it from the check
        // below.
        const auto status = entry.symlink_status();
        if (std::filesystem::is_symlink(status)) {
            throw std::runtime_error("links are not modelled: " + entry.path().native());
        }
        item.directory = std::filesystem::is_directory(status);
        if (!item.directory && !readWhole(entry.path(), item.content)) {
            throw std::runtime_error("cannot read " + entry.path().native());
        }
        snapshot.items[std::filesystem::relative(entry.path(), dir).native()] = std::move(item);
    }
    return snapshot;
}

// The trace speaks of paths under `world`, while `copy` is the tree that gets changed and must
// hold the state after the whole run. A non-empty result lists the trace lines that could not be
// modelled, so the copy may then be wrong.
std::vector<std::string> losePower(const Snapshot& before, const std::vector<SyscallRecord>& trace,
                                   const std::filesystem::path& world,
                                   const std::filesystem::path& copy, Durability durability) {
    Model model(before, world.lexically_normal().native());
    model.apply(trace);
    model.loseUnflushed(copy, durability == Durability::namesCommitted);
    return model.unknown;
}

// If `to` doesn't exist it is made, and the content of `from` lands directly in it. Errors throw,
// unlike those in undo().
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

}  // namespace zuvo::integrity
