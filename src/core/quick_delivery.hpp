// Hand-off of quick-entry payloads to the main page: pushed at once once the page is ready, kept
// (every one, in order) until then. `ready` and `pending` are locked one at a time, and the order
// of the steps makes every interleaving push a payload exactly once.
#pragma once

#include "state.hpp"

#include <functional>

namespace vesk {

using Deliver = std::function<void(const Json& payload)>;

// The page is not known to be ready: keep the payload, unless the page became ready meanwhile.
// `between` runs after the first read of `ready`; tests use it to interleave a ready report.
void store_or_deliver(State& state, Json payload, const Deliver& deliver,
                      const std::function<void()>& between = {});

// The page reported ready: from now on payloads go straight to it; the kept ones go now, oldest
// first.
void mark_ready(State& state, const Deliver& deliver);

} // namespace vesk
