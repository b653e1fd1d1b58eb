/*
 * Checks where the container directory of an app group lies and which identifiers are refused one.
 * The expected paths depend on XDG_DATA_HOME and HOME, so each test sets the variables it needs
 * before it asks for a path. When neither gives a usable directory, the expected path is built
 * from the home directory in the user database, read here independently of the code under test.
 */
#include "zuvo/platform/app_group.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "zuvo/testing/environment.hpp"

namespace zuvo::platform {
namespace {

using zuvo::testing::ScopedVariable;

std::string userDatabaseHome() {
    // The entry is null when the user is not in the database; the directory is copied into the
    // returned string because getpwuid may reuse its storage.
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(AppGroup, ContainerLiesUnderTheDataHome) {
    struct Case {
        const char* what;
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> home;
        std::string expected;  // "<db>" stands for the user database's home directory
    };
    // The cases follow the order of fallback: XDG_DATA_HOME, then HOME, then the user database. An
    // empty or relative value counts as unset, so "rel/data" leads on to HOME.
    const Case cases[] = {
        {"XDG_DATA_HOME wins", "/data", "/home/u", "/data/group-containers/group.a"},
        {"trailing slash", "/data/", "/home/u", "/data/group-containers/group.a"},
        {"unset XDG_DATA_HOME", std::nullopt, "/home/u",
         "/home/u/.local/share/group-containers/group.a"},
        {"empty XDG_DATA_HOME", "", "/home/u", "/home/u/.local/share/group-containers/group.a"},
        {"relative XDG_DATA_HOME", "rel/data", "/home/u",
         "/home/u/.local/share/group-containers/group.a"},
        {"unset HOME", std::nullopt, std::nullopt, "<db>/.local/share/group-containers/group.a"},
        {"empty HOME", std::nullopt, "", "<db>/.local/share/group-containers/group.a"},
        {"relative HOME", std::nullopt, "home/u", "<db>/.local/share/group-containers/group.a"},
    };
    const std::string db = userDatabaseHome();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set for the case before containerURL reads them, so the environment
        // of the test run does not leak in.
        const ScopedVariable dataHome("XDG_DATA_HOME", c.xdgDataHome), home("HOME", c.home);
        std::string expected = c.expected;
        if (expected.starts_with("<db>")) {
            if (db.empty()) continue;  // no user database entry here
            // Skips five characters, the marker and the slash after it, since joining a path that
            // starts with a slash would replace the home directory instead of extending it.
            expected = (std::filesystem::path(db) / expected.substr(5)).lexically_normal();
        }
        auto url = containerURL("group.a");
        ASSERT_TRUE(url.has_value());
        // Both sides are normalised, so a doubled slash makes no difference.
        EXPECT_EQ(url->lexically_normal(), std::filesystem::path(expected));
        EXPECT_TRUE(url->is_absolute());
    }
}

TEST(AppGroup, IdentifiersThatAreNotOneNameHaveNoContainer) {
    const ScopedVariable dataHome("XDG_DATA_HOME", "/data");
    // The last identifier is given its length, because a plain literal would end at the null
    // character and become the valid name "a".
    const std::string invalid[] = {"", ".", "..", "a/b", "/a", "a/", std::string("a\0b", 3)};
    for (const auto& id : invalid) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(containerURL(id).has_value());
        EXPECT_FALSE(containerIn("/elsewhere", id).has_value());
    }
    // Names that only look special: three dots, a leading dot, a space and a letter outside ASCII
    // are each a single ordinary path component.
    for (const std::string id : {"...", ".hidden", "group.app.zuvo", "a b", "é"}) {
        SCOPED_TRACE(id);
        auto url = containerURL(id);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->filename(), id);
        EXPECT_EQ(url->parent_path(), "/data/group-containers");
        EXPECT_EQ(containerIn("/elsewhere", id),
                  std::filesystem::path("/elsewhere/group-containers") / id);
    }
}

TEST(AppGroup, TheBuildsGroupHasAContainer) {
    const ScopedVariable dataHome("XDG_DATA_HOME", "/data");
    const std::string group = defaultAppGroupIdentifier();
    // Checked first because an empty identifier has no container, and the comparison below would
    // then fail less clearly.
    ASSERT_FALSE(group.empty());
    EXPECT_EQ(containerURL(group), std::filesystem::path("/data/group-containers") / group);
}

}  // namespace
}  // namespace zuvo::platform
