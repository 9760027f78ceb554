/*
 * Reduces each configured text to an http or https origin and settles on the first source that
 * yields one, so an unusable setting falls through to the next.
 */
#include "search_setting.hpp"

#include "core/settings.hpp"
#include "core/url.hpp"

#include <cstdlib>

namespace vesk {

std::optional<std::string> search_base_from(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string address(text);
    if (address.find("://") == std::string::npos) address = "https://" + address;
    auto url = try_parse_url(address);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
        url->host->empty())
        return std::nullopt;
    return url->origin();
}

const std::string& search_base() {
    // Set on the first call and kept, so a later change to the environment has no effect.
    static const std::string base = [] {
        if (const char* env = std::getenv("VESKAI_SEARCH_URL"))
            if (auto b = search_base_from(env)) return *b;
#ifdef VESKAI_SEARCH_URL
        if (auto b = search_base_from(VESKAI_SEARCH_URL)) return *b;
#endif
        return service_origin();
    }();
    return base;
}

} // namespace vesk
