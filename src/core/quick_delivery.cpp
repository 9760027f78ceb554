#include "quick_delivery.hpp"

#include <utility>
#include <vector>

namespace vesk {
namespace {

std::vector<Json> take_pending(State& state) {
    return state.pending.with([](std::vector<Json>& p) { return std::exchange(p, {}); });
}

} // namespace

void store_or_deliver(State& state, Json payload, const Deliver& deliver,
                      const std::function<void()>& between) {
    if (state.ready.get()) {
        deliver(payload);
        return;
    }
    if (between) between();
    state.pending.with([&](std::vector<Json>& p) { p.push_back(std::move(payload)); });
    // A ready report that ran between the first read and the store has already looked at
    // `pending`; take the payload back out so it is not left behind.
    if (!state.ready.get()) return;
    for (const Json& kept : take_pending(state))
        deliver(kept);
}

void mark_ready(State& state, const Deliver& deliver) {
    state.ready.set(true);
    for (const Json& kept : take_pending(state))
        deliver(kept);
}

} // namespace vesk
