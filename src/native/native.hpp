// The local tools' shared record; each field has its own lock and no one holds two at once.
#pragma once

#include "core/locked.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk {

struct Term;
struct Mcp;

// Process groups of the commands `run_command` is running, each until its leader is reaped (so
// the exit clean-up never signals a group id handed out again); `closed` once that clean-up ran,
// after which a command that starts is ended at once.
struct RunningCommands {
    std::set<int> groups;
    bool closed = false;
};

struct Native {
    Locked<std::map<std::uint32_t, std::shared_ptr<Term>>> terms;
    Locked<std::map<std::string, std::shared_ptr<Mcp>>> mcps;
    Locked<RunningCommands> commands;
    Locked<std::uint32_t> next_term_id{0};
    Locked<std::optional<std::vector<std::string>>> root_cache;

    // Where roots.json and the plugins folder live.
    std::filesystem::path app_dir;
    // Hands calls of `__veskNative` entries (`["term",3,"aGk="]`) to the main page as one push, in
    // order with every other push; `taken` runs, on any thread, once the page has taken them in
    // or is gone. Callable from any thread.
    std::function<void(std::vector<std::string> calls, std::function<void()> taken)> push_main;
};

} // namespace vesk
