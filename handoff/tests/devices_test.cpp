/*
 * Tests how HandoffStore reads and writes the device list, devices.json, in a fresh temporary
 * directory per test. On the reading side, an unusable list comes back empty, while readDeviceList
 * also tells whether it was missing or unreadable. On the writing side, a list replaces the
 * previous one whole, and a write that fails leaves the previous one readable. Failures are
 * injected through FaultyFileSystem, whose callback sees each operation and returns the errno to
 * fail with, or 0 to let it through.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::TempDir;

// The arguments are id, name, connected and favorite. The ids are deliberately not in sorted
// order, so a reader that sorted them would fail the comparisons.
const std::vector<HandoffDevice> twoDevices{HandoffDevice("b-2", "Tablet", false, true),
                                            HandoffDevice("a-1", "Zo\u00EB's phone", true, false)};

TEST(ReadDevices, IsEmptyWhenThereIsNoUsableList) {
    TempDir dir;
    EXPECT_TRUE(HandoffStore(dir / "missing" / "root").readDevices().empty()) << "no root";
    EXPECT_TRUE(HandoffStore(dir.path()).readDevices().empty()) << "no devices.json";
    EXPECT_FALSE(fs::exists(dir / "missing")) << "reading creates nothing";

    // Apart from the valid empty list, each text is broken in its own way: no content, no JSON, an
    // object in place of the array, a record without "connected", an array never closed. In the
    // fifth, the first record is sound, yet one bad record empties the whole list.
    const char* contents[] = {
        "[]",
        "",
        "not json",
        R"({"id":"a","name":"A","connected":true})",
        R"([{"id":"a","name":"A","connected":true},{"id":"b","name":"B","favorite":true}])",
        R"([{"id":"a","name":"A","connected":true})",
    };
    for (const char* content : contents) {
        testing::writeFile(dir / "devices.json", content);
        EXPECT_TRUE(HandoffStore(dir.path()).readDevices().empty()) << content;
    }

    fs::remove(dir / "devices.json");
    fs::create_directory(dir / "devices.json");
    EXPECT_TRUE(HandoffStore(dir.path()).readDevices().empty()) << "a directory";
}

TEST(ReadDevices, ReturnsTheListInFileOrderWithMissingFavoriteFalse) {
    TempDir dir;
    testing::writeFile(dir / "devices.json",
                       R"([{"id":"b-2","name":"Tablet","connected":false,"favorite":true},)"
                       R"({"name":"Zo\u00eb's phone","id":"a-1","connected":true}])");
    EXPECT_EQ(HandoffStore(dir.path()).readDevices(), twoDevices);
}

TEST(ReadDevices, IsEmptyWhenTheFileCannotBeRead) {
    TempDir dir;
    // Written through an ordinary store, so the file is sound and only the injected EIO can make
    // the result empty.
    HandoffStore(dir.path()).writeDevices(twoDevices);
    auto faulty = std::make_shared<FaultyFileSystem>([](FaultyFileSystem::Op op, const fs::path&) {
        return op == FaultyFileSystem::Op::readFile ? EIO : 0;
    });
    EXPECT_TRUE(HandoffStore(dir.path(), faulty).readDevices().empty());
}

TEST(ReadDeviceList, TellsAMissingListFromOneThatCannotBeRead) {
    using State = DeviceList::State;
    TempDir dir;
    // Besides returning the state, this checks two rules for each case: devices are present only
    // in the state `read`, and readDevices gives the same devices as readDeviceList.
    const auto stateOf = [](const HandoffStore& store) {
        const DeviceList list = store.readDeviceList();
        EXPECT_TRUE(list.state == State::read || list.devices.empty());
        EXPECT_TRUE(list.devices == store.readDevices());
        return list.state;
    };
    EXPECT_EQ(stateOf(HandoffStore(dir / "missing" / "root")), State::missing) << "no root";
    EXPECT_EQ(stateOf(HandoffStore(dir.path())), State::missing) << "no devices.json";

    struct Case {
        const char* content;
        State state;
    };
    // An empty array is a list that was read, whereas an empty file is unreadable; readDevices
    // alone cannot tell these apart.
    const Case cases[] = {
        {"[]", State::read},
        {R"([{"id":"a","name":"A","connected":true}])", State::read},
        {"", State::unreadable},
        {"not json", State::unreadable},
        {R"({"id":"a","name":"A","connected":true})", State::unreadable},
        {R"([{"id":"a","connected":true}])", State::unreadable},  // no name
    };
    for (const Case& c : cases) {
        testing::writeFile(dir / "devices.json", c.content);
        EXPECT_EQ(stateOf(HandoffStore(dir.path())), c.state) << c.content;
    }

    auto failing = std::make_shared<FaultyFileSystem>([](FaultyFileSystem::Op op, const fs::path&) {
        return op == FaultyFileSystem::Op::readFile ? EIO : 0;
    });
    EXPECT_EQ(stateOf(HandoffStore(dir.path(), failing)), State::unreadable) << "EIO";

    // 400 MiB. Setting the length writes no data, so on a file system with sparse files this takes
    // hardly any disk space.
    fs::resize_file(dir / "devices.json", std::uintmax_t(400) << 20);
    EXPECT_EQ(stateOf(HandoffStore(dir.path())), State::unreadable) << "too large";

    fs::remove(dir / "devices.json");
    fs::create_directory(dir / "devices.json");
    EXPECT_EQ(stateOf(HandoffStore(dir.path())), State::unreadable) << "a directory";

    // With a regular file as the root, looking up devices.json below it fails with ENOTDIR rather
    // than ENOENT, and that does not count as a missing list.
    testing::writeFile(dir / "file", "x");
    EXPECT_EQ(stateOf(HandoffStore(dir / "file")), State::unreadable) << "a root that is a file";
}

TEST(WriteDevices, CreatesTheRootAndReplacesTheListWhole) {
    TempDir dir;
    const HandoffStore store(dir / "a" / "b" / "root");

    // An empty list is stored as "[]" and not as an empty file, which would read back as
    // unreadable. The root's parents do not exist yet either, so the write has to create three
    // directories.
    store.writeDevices({});
    EXPECT_EQ(testing::readFile(dir / "a/b/root/devices.json"), "[]");
    EXPECT_TRUE(store.readDevices().empty());

    store.writeDevices(twoDevices);
    EXPECT_EQ(testing::readFile(dir / "a/b/root/devices.json"),
              R"([{"id":"b-2","name":"Tablet","connected":false,"favorite":true},)"
              R"({"id":"a-1","name":"Zo)"
              "\u00EB"
              R"('s phone","connected":true,"favorite":false}])");
    EXPECT_EQ(store.readDevices(), twoDevices);

    const std::vector<HandoffDevice> one{HandoffDevice("c", "Laptop", true, true)};
    store.writeDevices(one);
    EXPECT_EQ(store.readDevices(), one);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "a/b/root"), {}),
              std::vector<fs::path>{dir / "a/b/root/devices.json"})
        << "no temporary file stays behind";
}

TEST(WriteDevices, FailsWhenTheRootIsARegularFile) {
    TempDir dir;
    testing::writeFile(dir / "root", "x");
    EXPECT_THROW(HandoffStore(dir / "root").writeDevices(twoDevices), std::system_error);
    EXPECT_EQ(testing::readFile(dir / "root"), "x");
}

TEST(WriteDevices, ThePreviousListSurvivesAFailedEncodingOrWrite) {
    TempDir dir;
    std::vector<FaultyFileSystem::Op> ops;
    // The callback holds these variables by reference, so the test can arm a failure later without
    // a new store. While failWith is 0 nothing fails, even if the initial value of `failing`
    // matches a real operation.
    int failWith = 0;
    FaultyFileSystem::Op failing{};
    auto faulty = std::make_shared<FaultyFileSystem>([&](FaultyFileSystem::Op op, const fs::path&) {
        ops.push_back(op);
        return op == failing ? failWith : 0;
    });
    const HandoffStore store(dir.path(), faulty);
    store.writeDevices(twoDevices);

    try {
        // The byte E9 opens a three-byte sequence in UTF-8, but the string ends there, so the name
        // is invalid.
        store.writeDevices({HandoffDevice("x", "caf\xE9", true, false)});
        ADD_FAILURE() << "a name that is not UTF-8 was written";
    } catch (const HandoffError& e) {
        EXPECT_EQ(e.kind(), HandoffError::Case::invalidUtf8);
    }
    EXPECT_EQ(store.readDevices(), twoDevices);

    failing = FaultyFileSystem::Op::writeAtomically;
    failWith = ENOSPC;
    try {
        store.writeDevices({});
        FAIL() << "writing succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ENOSPC, std::generic_category()));
    }
    // Only writeAtomically fails here, so the same store can still read the list back.
    EXPECT_EQ(store.readDevices(), twoDevices);

    failing = FaultyFileSystem::Op::createDirectories;
    failWith = EACCES;
    // Forgets the earlier operations, so that the comparison below sees only those of this
    // attempt.
    ops.clear();
    try {
        store.writeDevices({});
        FAIL() << "writing succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(EACCES, std::generic_category()));
    }
    EXPECT_EQ(ops, std::vector<FaultyFileSystem::Op>{FaultyFileSystem::Op::createDirectories})
        << "nothing is written once the root cannot be made";
    EXPECT_EQ(HandoffStore(dir.path()).readDevices(), twoDevices);
}

TEST(ReadDevices, DeepNestingIsAnUnusableListNotACrash) {
    TempDir dir;
    // Deep enough to exhaust the stack of a parser that recurses once per level without a limit.
    // The three texts cover nesting that is never closed, nesting that is closed properly, and
    // nesting under an unknown key inside a record.
    const std::string deep(200000, '[');
    for (const std::string& content :
         {deep, deep + std::string(200000, ']'), "[{\"id\":\"a\",\"x\":" + deep}) {
        testing::writeFile(dir / "devices.json", content);
        EXPECT_TRUE(HandoffStore(dir.path()).readDevices().empty());
        try {
            // readDevices hides the reason behind an empty list, so the decoder is called directly
            // to show that the depth limit is what refused the text.
            decodeDevices(content);
            ADD_FAILURE() << "decoded";
        } catch (const HandoffError& e) {
            EXPECT_EQ(e.kind(), HandoffError::Case::malformedRecord);
            EXPECT_NE(std::string(e.what()).find("nested more than 64 levels"), std::string::npos)
                << e.what();
        }
    }
    // Unknown keys may nest, within reason.
    testing::writeFile(dir / "devices.json",
                       R"([{"id":"a","name":"A","connected":true,"x":[[[[[[[[{}]]]]]]]]}])");
    // The record nests eleven levels deep: the list, the record, eight arrays and the innermost
    // object. That is well below the limit of 64.
    EXPECT_EQ(HandoffStore(dir.path()).readDevices().size(), 1u);
}

TEST(WriteDevices, ASuccessfulWriteClearsTemporaryFilesThatACrashLeft) {
    TempDir dir;
    // Stands for a write cut short: a temporary file beside the list, holding only the start of a
    // record.
    testing::writeFile(dir / ".devices.json.00112233445566ff.tmp", "[{\"id\":");
    HandoffStore(dir.path()).writeDevices(twoDevices);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), {}),
              std::vector<fs::path>{dir / "devices.json"});
}

}  // namespace
}  // namespace zuvo

namespace zuvo {
namespace {

// A hostile list of any stated size costs no memory: too large to be a list, it reads as none.
// A list too large to be read back is refused when written, and the previous one stays.
TEST(Devices, AListLargerThanCanBeReadIsNeitherReadNorWritten) {
    TempDir dir;
    const HandoffStore store(dir.path());
    testing::writeFile(dir / "devices.json", "[]");
    fs::resize_file(dir / "devices.json", std::uintmax_t(400) << 20);
    EXPECT_TRUE(store.readDevices().empty());

    // Replaces the oversized file with a good list, which the refused write below must leave in
    // place.
    store.writeDevices(twoDevices);
    // Long names, so that few devices make the list too large.
    const HandoffDevice device("id", std::string(1 << 16, 'n'), true, false);
    // The names alone exceed the bound, whatever its value. With a bound of 1 MiB this would make
    // 16 + 1 devices, whose names take 1114112 bytes against 1048576.
    std::vector<HandoffDevice> many(HandoffStore::maxDeviceListBytes / (1 << 16) + 1, device);
    try {
        store.writeDevices(many);
        ADD_FAILURE() << "the list was written";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_too_large);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("device list is too large"));
    }
    EXPECT_TRUE(store.readDevices() == twoDevices);

    // Keeps the first half, rounded down: 8 of 17 devices in that example, so the names fill at
    // most about half the bound and leave room for the rest of each record.
    many.erase(many.begin() + static_cast<std::ptrdiff_t>(many.size() / 2), many.end());
    store.writeDevices(many);
    EXPECT_EQ(store.readDevices().size(), many.size()) << "a large list within the bound";
}

}  // namespace
}  // namespace zuvo
