#include "zuvo/handoff/version.hpp"

namespace zuvo {

HandoffVersion handoffVersion() noexcept {
    return handoffHeaderVersion;  // the headers this library was built from
}

}  // namespace zuvo
