#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the tool writes a name or a path whose bytes JSON cannot hold, and reads it back. A text
// that is valid UTF-8 and does not begin with "%" stands for itself. Any other is written
// escaped: "%" and then its bytes, each byte outside a well-formed UTF-8 character and each "%"
// as "%XX" (uppercase hexadecimal digits), the rest as it is. The form holds UTF-8 alone, so
// that every name and path survives JSON byte for byte, and no escaped form is any other
// text's plain form.
namespace zuvo::cli {

// `bytes` as the tool prints it: itself, or its escaped form.
std::string escapedName(std::string_view bytes);

// The bytes that `argument` names: itself, or, when it begins with "%", what it escapes (the
// hexadecimal digits in either case); nullopt for one that begins with "%" and is no escaped
// form (a "%" without two hexadecimal digits after it, or bytes that stand for themselves, so
// that "%abc" never names "abc"), which names nothing.
std::optional<std::string> nameFromArgument(std::string_view argument);

}  // namespace zuvo::cli
