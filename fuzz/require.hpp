#pragma once

// A property that every input must keep; a broken one ends the run as a crash, which the
// fuzzer reports with the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace zuvo::fuzz {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

}  // namespace zuvo::fuzz
