// The web search engine behind the pane's address field, as "scheme://host[:port]".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// VESKAI_SEARCH_URL from the environment when usable, else the build's VESKAI_SEARCH_URL (a web
// search engine by default), else the service origin (the local stand-in answers "/?q=").
const std::string& search_base();

// A setting text as a search base: a bare host ("search.example", "127.0.0.1:8917") is reached
// over https; an http(s) address keeps only its origin. nullopt when the text names no web host.
std::optional<std::string> search_base_from(std::string_view text);

} // namespace vesk
