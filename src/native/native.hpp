// The local tools' shared record; each field has its own lock and no one holds two at once.
#pragma once

#include "../lib/core/locked.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct Term;
struct Mcp;

struct Native {
    Locked<std::map<std::uint32_t, std::shared_ptr<Term>>> terms;
    Locked<std::map<std::string, std::shared_ptr<Mcp>>> mcps;
    Locked<std::uint32_t> next_term_id{0};
    Locked<std::optional<std::vector<std::string>>> root_cache;

    // Where roots.json and the plugins folder live.
    std::filesystem::path app_dir;
    // Evaluates a one-line script in the main webview; callable from any thread.
    std::function<void(std::string)> eval_main;
};

} // namespace vesk
