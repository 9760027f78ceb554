/*
 * Decides whether a page may invoke a command. Grants are collected per command, and a call passes
 * when one grant fits both the page's origin and its window or webview label; everything else is
 * refused.
 */
#include "permissions.hpp"

#include "settings.hpp"

#include <stdexcept>

namespace vesk {

Glob::Glob(std::string pattern) : pattern_(std::move(pattern)) {
    if (pattern_.empty()) throw std::invalid_argument("empty window pattern");
}

bool Glob::matches(std::string_view s) const {
    // Iterative wildcard match with one back-track point; linear in practice for labels.
    std::size_t p = 0, i = 0, star = std::string::npos, mark = 0;
    // On a mismatch the last star takes one more character and matching resumes after it. For
    // "a*c" on "abcc" the star takes "b", then "bc", and the final "c" matches.
    const std::string& g = pattern_;
    while (i < s.size()) {
        if (p < g.size() && (g[p] == '?' || g[p] == s[i]))
            ++p, ++i;
        else if (p < g.size() && g[p] == '*')
            star = p++, mark = i;
        else if (star != std::string::npos)
            p = star + 1, i = ++mark;
        else
            return false;
    }
    while (p < g.size() && g[p] == '*')
        ++p;
    return p == g.size();
}

void PermissionSet::add(std::string command, Grant grant) {
    grants_[std::move(command)].push_back(std::move(grant));
}

bool PermissionSet::allows(std::string_view command, const Caller& caller) const {
    auto it = grants_.find(command);
    if (it == grants_.end()) return false;
    auto url = try_parse_url(caller.page_url);
    if (!url) return false;
    // Origins are compared whole: "https://a.b" must never admit "https://a.b.evil".
    std::string origin = url->origin();
    for (const Grant& g : it->second) {
        // The empty check keeps a page without an origin from matching a remote grant whose origin
        // was left empty.
        bool context =
            g.local ? origin == kLocalOrigin : (!origin.empty() && origin == g.remote_origin);
        if (!context) continue;
        for (const Glob& w : g.webviews)
            if (w.matches(caller.webview)) return true;
        for (const Glob& w : g.windows)
            if (w.matches(caller.window)) return true;
    }
    return false;
}

std::string remote_pattern_origin(std::string_view pattern) {
    if (pattern.size() < 2 || pattern.substr(pattern.size() - 2) != "/*")
        throw std::invalid_argument("remote URL pattern must end with /*: " + std::string(pattern));
    auto url = try_parse_url(pattern.substr(0, pattern.size() - 2));
    if (!url || !url->host || url->host->empty() || url->path != "/" || url->query || url->fragment)
        throw std::invalid_argument("remote URL pattern does not parse: " + std::string(pattern));
    return url->origin();
}

} // namespace vesk
