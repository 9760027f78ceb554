// Sign-in through the system browser: the page opens the service's sign-in page, and the
// answer comes back as a "veskai://desktop-auth" link to this program.
#pragma once

#include "app.hpp"

#include <string>
#include <vector>

namespace vesk {

void add_sign_in_command(App& app);
void handle_url(App& app, const std::string& text);
void on_second_instance(App& app, const std::vector<std::string>& args);
// The first argument that begins with "veskai://", case-sensitive, or nothing.
const std::string* first_deep_link(const std::vector<std::string>& args);

} // namespace vesk
