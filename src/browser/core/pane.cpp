#include "pane.hpp"

#include <array>
#include <cctype>
#include <string>

namespace vesk {
namespace {

// The scheme as a URL parser reads it: a letter, then letters, digits, "+", "-" or "." up to the
// first ":"; lower-cased. Empty when the text has none.
std::string scheme_of(std::string_view address) {
    std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(address[0])))
        return {};
    std::string scheme;
    for (char c : address.substr(0, colon)) {
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(u));
    }
    return scheme;
}

} // namespace

bool pane_nav_allows(std::string_view address) {
    static constexpr std::array<std::string_view, 5> allowed{"http", "https", "about", "data",
                                                             "blob"};
    std::string scheme = scheme_of(address);
    for (auto s : allowed)
        if (scheme == s) return true;
    return false;
}

std::optional<GoAction> go_action(std::string_view name) {
    if (name == "back") return GoAction::Back;
    if (name == "forward") return GoAction::Forward;
    if (name == "reload") return GoAction::Reload;
    if (name == "stop") return GoAction::Stop;
    return std::nullopt;
}

PaneRect pane_rect(double x, double y, double w, double h) {
    // Written so that NaN also becomes 1.
    return {x, y, w >= 1 ? w : 1, h >= 1 ? h : 1};
}

} // namespace vesk
