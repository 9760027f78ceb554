#include "form.hpp"

#include "url.hpp"

#include <algorithm>

namespace vesk {
namespace {

// Form encoding: "+" is a space; a "%2B" stays a plus, so spaces go first.
std::string decode(std::string_view s) {
    std::string spaced(s);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
}

} // namespace

// Read pair by pair rather than with GLib's g_uri_parse_params, which refuses the whole query
// over one empty pair ("a=1&&b=2"), a key without "=", or an escape that decodes to bytes that are
// not UTF-8, and without its relaxed mode over a "%" that starts no escape.
std::map<std::string, std::string> parse_form(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        out[decode(pair.substr(0, eq))] =
            eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    }
    return out;
}

} // namespace vesk
