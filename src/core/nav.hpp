// The main window's navigation rules and the test for addresses the system browser may open.
#pragma once

#include "url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

enum class NavDecision { Allow, Refuse, RefuseAndOpen };

bool is_web(const Url& url);

// The app's own pages: under the service origin's /__vesk/, or on the local origin.
bool is_app_page(const Url& url, std::string_view service_origin);

// Decides a navigation of the main webview to `url`, given the service origin.
NavDecision nav_decide(const Url& url, std::string_view service_origin);

// What open_external hands to the system browser for `text`: the normalised address when the text
// parses as an absolute http(s) address, otherwise nothing.
std::optional<std::string> external_target(std::string_view text);

} // namespace vesk
