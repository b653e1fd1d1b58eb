#pragma once

// The whole store module. Threads: every operation may run on any thread (see each header).

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/text.hpp"
#include "zuvo/handoff/timestamp.hpp"
#include "zuvo/handoff/version.hpp"
