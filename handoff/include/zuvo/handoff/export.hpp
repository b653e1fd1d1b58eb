#pragma once

// Marks the declarations that make up the store library's API. The library is built with hidden
// visibility, so a shared one exports these and nothing else.
#define ZUVO_HANDOFF_API __attribute__((visibility("default")))

// Marks the private members of an exported class, which stay out of the shared library's ABI.
#define ZUVO_HANDOFF_LOCAL __attribute__((visibility("hidden")))
