#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zuvo/handoff/export.hpp"

// Threads: pure functions, safe on any thread.
namespace zuvo {

// Unicode canonical equivalence: a precomposed and a decomposed spelling of the same characters
// compare equal; letter case matters. Byte-equal and all-ASCII texts take a fast path.
ZUVO_HANDOFF_API bool textEqual(std::string_view a, std::string_view b);

// The canonical decomposition (NFD) of `text`, a key under which canonically equivalent texts
// coincide. Text that is not valid UTF-8 is returned unchanged.
ZUVO_HANDOFF_API std::string canonicalKey(std::string_view text);

// The canonical ordering: texts compared by their canonical keys, so that canonically equivalent
// texts are equivalent in it too, as textEqual has them. All-ASCII texts take a fast path.
ZUVO_HANDOFF_API bool canonicalLess(std::string_view a, std::string_view b);

// The character at the start of `text`, which is not empty, as UTF-8 reads: a well-formed
// sequence, or else the maximal subpart of an ill-formed one (at least one byte), which one
// U+FFFD replaces, as Unicode recommends.
struct Utf8Character {
    std::size_t length;
    bool wellFormed;
};
ZUVO_HANDOFF_API Utf8Character firstUtf8Character(std::string_view text) noexcept;

// The longest prefix of `text` of at most `maxBytes` bytes that ends at a character boundary:
// it never splits a character as firstUtf8Character reads them, well-formed or not.
ZUVO_HANDOFF_API std::string_view prefixAtCharacterBoundary(std::string_view text,
                                                            std::size_t maxBytes) noexcept;

// `text` with each maximal subpart of an ill-formed UTF-8 sequence replaced by U+FFFD.
ZUVO_HANDOFF_API std::string replacingInvalidUtf8(std::string_view text);

}  // namespace zuvo
