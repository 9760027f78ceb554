// The shell core's shared record; each field has its own lock and no one holds two at once.
#pragma once

#include "locked.hpp"
#include "result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct PendingSignIn {
    std::string state;                 // 32-character state text
    std::function<void(Result)> reply; // one-shot: token or error text
};

struct State {
    Locked<bool> ready{false};
    Locked<std::vector<Json>> pending; // quick-entry payloads kept until the page is ready
    Locked<std::optional<PendingSignIn>> pending_sign_in;
};

} // namespace vesk
