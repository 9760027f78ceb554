/*
 * Sorts parsed addresses into the app's own pages, pages the webview may load and addresses for
 * the system browser. The decisions work on the normalised Url, not on the raw text.
 */
#include "nav.hpp"

#include "settings.hpp"

namespace vesk {

namespace {

bool under_app_folder(const Url& url, std::string_view service_origin) {
    std::string href = url.href();
    std::string app_prefix = std::string(service_origin) + "/__vesk/";
    return href.compare(0, app_prefix.size(), app_prefix) == 0;
}

} // namespace

bool is_web(const Url& url) {
    return url.scheme == "http" || url.scheme == "https";
}

bool is_app_page(const Url& url, std::string_view service_origin) {
    return url.scheme == kLocalScheme || under_app_folder(url, service_origin);
}

NavDecision nav_decide(const Url& url, std::string_view service_origin) {
    // Tested before is_web, since the app folder is itself on a web origin and would otherwise be
    // refused and opened outside.
    if (under_app_folder(url, service_origin)) return NavDecision::Allow;
    if (url.scheme == "about") return NavDecision::Allow;
    if (url.host && url.host->size() >= 9 &&
        url.host->compare(url.host->size() - 9, 9, "localhost") == 0)
        return NavDecision::Allow;
    return is_web(url) ? NavDecision::RefuseAndOpen : NavDecision::Refuse;
}

std::optional<std::string> external_target(std::string_view text) {
    auto url = try_parse_url(text);
    if (!url || !is_web(*url)) return std::nullopt;
    return url->href();
}

} // namespace vesk
