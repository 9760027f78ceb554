#include "pane_info.hpp"

namespace vesk {
namespace {

// Page addresses and titles are not guaranteed valid UTF-8; a push must never throw.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

} // namespace

// Keys are inserted in alphabetical order; Json keeps insertion order.
Json pane_navigation(std::string_view url) {
    return Json{{"loading", true}, {"url", std::string(url)}};
}

Json pane_loaded(std::string_view url) {
    return Json{{"loading", false}, {"url", std::string(url)}};
}

Json pane_title(std::string_view title) {
    return Json{{"title", std::string(title)}};
}

std::string pane_push_script(const Json& info) {
    return "window.__veskNative&&__veskNative.browser(" + compact(info) + ")";
}

} // namespace vesk
