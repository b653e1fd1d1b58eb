#pragma once

#include <string>
#include <string_view>

#include "zuvo/handoff/text.hpp"

namespace zuvo {

// “name”, as the store's sentences name a file or an entry, readable even when it is not valid
// UTF-8.
inline std::string quotedName(std::string_view name) {
    return "\u201c" + replacingInvalidUtf8(name) + "\u201d";
}

}  // namespace zuvo
