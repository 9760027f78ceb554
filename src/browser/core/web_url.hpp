// Turns what the person typed into the pane's address field into an address to open: a web
// address as it stands, a bare host name with "https://" in front, or else a web search.
#pragma once

#include "core/url.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace vesk {

inline constexpr std::string_view kOnlyWebAddresses = "only web addresses (http/https) open here";

// Query encoding of the search text: unreserved ASCII bytes stay, a space becomes "+", every other
// UTF-8 byte becomes "%XX" in upper-case hex.
std::string urlencode(std::string_view text);

// The address for `text`, or the parser's message / kOnlyWebAddresses. `search_base` is
// "scheme://host[:port]" of the web search engine; searches go to search_base + "/?q=".
std::variant<Url, UrlError> web_url(std::string_view text, std::string_view search_base);

} // namespace vesk
