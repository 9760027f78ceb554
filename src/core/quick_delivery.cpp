#include "quick_delivery.hpp"

namespace vesk {

void store_or_deliver(State& state, Json payload, const Deliver& deliver,
                      const std::function<void()>& between) {
    if (state.ready.get()) {
        deliver(payload);
        return;
    }
    if (between) between();
    state.pending.set(std::move(payload));
    // A ready report that ran between the first read and the store has already looked at
    // `pending`; take the payload back out so it is not left behind.
    if (!state.ready.get()) return;
    std::optional<Json> kept =
        state.pending.with([](std::optional<Json>& p) { return std::exchange(p, std::nullopt); });
    if (kept) deliver(*kept);
}

void mark_ready(State& state, const Deliver& deliver) {
    state.ready.set(true);
    std::optional<Json> kept =
        state.pending.with([](std::optional<Json>& p) { return std::exchange(p, std::nullopt); });
    if (kept) deliver(*kept);
}

} // namespace vesk
