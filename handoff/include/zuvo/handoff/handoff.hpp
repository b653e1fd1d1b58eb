#pragma once

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/text.hpp"
#include "zuvo/handoff/timestamp.hpp"
