#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::platform {

// The container directory that every program of one application group shares:
// $XDG_DATA_HOME/group-containers/<identifier>, with ~/.local/share when XDG_DATA_HOME is unset,
// empty or not absolute. None for an identifier that is empty, ".", "..", or holds "/" or a NUL
// byte, and none when no home directory can be found ($HOME, then the user database). Only looks
// the location up; nothing is created. Any thread, but not while another changes the environment.
std::optional<std::filesystem::path> containerURL(
    std::string_view forSecurityApplicationGroupIdentifier);

// The container of the group under the data directory `dataHome`, where containerURL() would
// find it were `dataHome` the user's; none for an identifier that is not one name, as there.
std::optional<std::filesystem::path> containerIn(const std::filesystem::path& dataHome,
                                                 std::string_view groupIdentifier);

// The application group this build was configured with, shared by the share window and the
// companion application.
std::string defaultAppGroupIdentifier();

}  // namespace zuvo::platform
