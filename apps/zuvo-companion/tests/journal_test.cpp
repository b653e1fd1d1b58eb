/*
 * Checks that the journal of jobs in flight outlasts the object that wrote it, is held by one
 * Journal at a time and stays small. The tests record and commit, then open the file again or go
 * through Journal::read, which works while another Journal holds the lock. Jobs are kept by name,
 * so a later record of the same name replaces the earlier one.
 */
#include "journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zuvo/testing/files.hpp"

namespace zuvo::companion {
namespace {

using zuvo::testing::TempDir;

// Only the name and the target vary; the device and the file's identity are the same in each plan.
InFlight job(const std::string& name, const std::string& target) {
    InFlight plan{name, "phone", false, {PlannedFile{target, 4, FileIdentity{1, 2}, false}}};
    return plan;
}

TEST(JournalTest, WhatWasCommittedIsReadBackAndACutTailIsPassedOver) {
    TempDir dir;
    const auto path = dir / "state" / "journal.log";
    {
        // The scope has to end before the file is opened again below, since the lock of a living
        // Journal makes a second one throw.
        Journal journal(path);
        journal.record(job("a", "photo.jpg"));
        journal.record(job("b\xff", "caf\xe9 (2).jpg"));  // names that are not UTF-8
        journal.record(job("c", "gone.jpg"));
        // A delivered job leaves jobs() and lives on only as the time of the device's last
        // delivery.
        journal.delivered("c", "phone", Timestamp(std::chrono::seconds(200)));
        journal.commit();
        journal.record(job("d", "never committed.jpg"));
    }
    // A power loss in the middle of a later write: a line cut short.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\n{\"job\":\"e\",\"dev", 17), 17);
    ::close(fd);

    Journal journal(path);
    ASSERT_EQ(journal.jobs().size(), 2u);
    EXPECT_EQ(journal.jobs().at("a").files.at(0).target, "photo.jpg");
    EXPECT_EQ(journal.jobs().at("b\xff").files.at(0).target, "caf\xe9 (2).jpg");
    EXPECT_EQ(journal.jobs().at("a").files.at(0).identity, (FileIdentity{1, 2}));
    EXPECT_EQ(journal.lastDeliveries().at("phone"), Timestamp(std::chrono::seconds(200)));
    // What comes after the cut line is read again too.
    journal.forget("a");
    journal.commit();
    // A reader that stopped at the cut line would miss the forget and still count two jobs.
    EXPECT_EQ(Journal::read(path).jobs().size(), 1u);
}

TEST(JournalTest, OneCompanionAStoreAndCompactionKeepsWhatIsLive) {
    TempDir dir;
    const auto path = dir / "journal.log";
    Journal journal(path);
    EXPECT_THROW(Journal second(path), std::system_error);
    // Many records of few jobs: the file is rewritten, and stays locked.
    for (int i = 0; i < 3000; ++i) {
        // The names go round j0 to j4, so the last round, i = 2999, leaves t2999 as the target of
        // j4.
        journal.record(job("j" + std::to_string(i % 5), "t" + std::to_string(i)));
        if (i % 100 == 99) journal.commit();
    }
    // 3000 records kept one after the other would fit under this bound only at less than 50 bytes
    // each.
    EXPECT_LT(std::filesystem::file_size(path), 150'000u);
    EXPECT_THROW(Journal second(path), std::system_error);
    const Journal read = Journal::read(path);
    ASSERT_EQ(read.jobs().size(), 5u);
    EXPECT_EQ(read.jobs().at("j4").files.at(0).target, "t2999");
}

TEST(JournalTest, AStoreReachedThroughALinkHasTheSameJournal) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data" / "store");
    std::filesystem::create_directory_symlink(dir / "data", dir / "link");
    const auto state = dir / "state";
    // Held through the loop, so that each other spelling of the store's path must run into this
    // lock.
    const Journal held(journalPath(state, dir / "data" / "store"));
    for (const auto& spelt : {dir / "link" / "store", dir / "link" / "store" / ".." / "store"}) {
        EXPECT_EQ(journalPath(state, spelt), journalPath(state, dir / "data" / "store")) << spelt;
        EXPECT_THROW(Journal second(journalPath(state, spelt)), std::system_error) << spelt;
    }
}

}  // namespace
}  // namespace zuvo::companion
