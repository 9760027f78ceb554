// PaneInfo: what the pane reports to the main page, and the one-line script that delivers it.
#pragma once

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace vesk {

// {"loading":true,"url":...}: the pane's guard let a navigation proceed.
Json pane_navigation(std::string_view url);
// {"loading":false,"url":...}: a page of the pane finished loading.
Json pane_loaded(std::string_view url);
// {"title":...}: the pane's document title changed.
Json pane_title(std::string_view title);

// The script evaluated in the main webview, without waiting, to deliver `info`.
std::string pane_push_script(const Json& info);

} // namespace vesk
