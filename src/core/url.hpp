// A WHATWG-style URL parser for the subset the program uses: absolute addresses only, with the
// normalised text form (scheme and host lower-cased, default port dropped, "/" as the empty path
// of web addresses, international host names in ASCII) and fixed error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk {

struct Url {
    std::string scheme;   // lower case, without ":"
    std::string userinfo; // "user" or "user:pass", without "@"
    std::optional<std::string> host;
    std::optional<std::uint16_t> port; // absent when default or not given
    std::string path;                  // opaque path for schemes such as "about" or "mailto"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string href() const;
    // "scheme://host[:port]" for addresses with a host; empty otherwise.
    std::string origin() const;
};

struct UrlError {
    std::string message;
};

std::variant<Url, UrlError> parse_url(std::string_view input);

// The parsed address, or nullopt when the text does not parse.
std::optional<Url> try_parse_url(std::string_view input);

// Decodes %XX escapes; malformed ones stay as they are.
std::string percent_decode(std::string_view s);

} // namespace vesk
