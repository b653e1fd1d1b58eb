// Removals on a full disk: an ext4 image with no free block, and its inodes all but spent,
// where finish and purge must still remove every job, as removing jobs is what frees space.
// Loop-mounting the image needs root; elsewhere the test says so and skips.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/store_check.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

using zuvo::testing::TempDir;

struct Removal {
    std::string name;
    std::string words;  // of the tool, on the store $S; $JOBS stands for every job's name
};

void PrintTo(const Removal& r, std::ostream* os) {
    *os << r.name;
}

class FullDiskTest : public ::testing::TestWithParam<Removal> {};

TEST_P(FullDiskTest, RemovesEveryJob) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop-mounting an ext4 image needs root";
    const TempDir world;
    // 56 jobs, half of them taken, on a small image; then the disk filled: its blocks with dd,
    // what inodes a directory entry still finds room for with empty files.
    const std::string script =
        "W=\"$1\"; T=\"$2\"; "
        "command -v mkfs.ext4 >/dev/null || { echo 'mkfs.ext4 is missing' >&2; exit 99; }; "
        "truncate -s 8M \"$W/disk.img\" && mkfs.ext4 -q -N 256 \"$W/disk.img\" || exit 98; "
        "mkdir \"$W/mnt\" && mount -o loop \"$W/disk.img\" \"$W/mnt\" || exit 99; "
        "S=\"$W/mnt/store\"; "
        "for i in $(seq 56); do \"$T\" --store \"$S\" send --to phone --text \"$i\" >/dev/null "
        "|| exit 98; done; \"$T\" --store \"$S\" take --max 28 >/dev/null || exit 98; "
        "dd if=/dev/zero of=\"$W/mnt/fill\" bs=4k 2>/dev/null; "
        "i=0; while { : >\"$W/mnt/fill-$i\"; } 2>/dev/null; do i=$((i + 1)); done; "
        "mkdir \"$W/mnt/probe\" 2>/dev/null && exit 97; "
        "JOBS=$(ls \"$S/inbox\"); \"$T\" --store \"$S\" " +
        GetParam().words +
        "; rc=$?; left=$(ls \"$S/inbox\" | wc -l); umount \"$W/mnt\"; "
        "echo \"$left left\"; exit $rc";
    Command command;
    command.argv = {"unshare",
                    "-m",
                    "bash",
                    "-c",
                    script,
                    "bash",
                    world.path().native(),
                    toolProgram().native()};
    const Outcome outcome = run(command);
    if (outcome.exitCode == 99) GTEST_SKIP() << "no ext4 image could be mounted: " << outcome.err;
    ASSERT_NE(outcome.exitCode, 98) << "the store could not be made: " << outcome.describe();
    ASSERT_NE(outcome.exitCode, 97) << "the disk was not full";
    EXPECT_TRUE(outcome.succeeded()) << outcome.describe();
    EXPECT_EQ(outcome.out, "0 left\n");
}

INSTANTIATE_TEST_SUITE_P(
    Removals, FullDiskTest,
    ::testing::Values(Removal{"finish", "finish $JOBS"}, Removal{"purge", "purge --older-than -1"},
                      Removal{"purge_taken_only",
                              "purge --older-than -1 --taken-only && \"$T\" --store \"$S\" "
                              "finish $(ls \"$S/inbox\")"}));

}  // namespace
}  // namespace zuvo::integrity
