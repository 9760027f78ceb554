// The computer check: a fixed read-only script, with the chosen topic put into it, run by /bin/sh
// in the temporary folder with its output captured like a command run's.
#pragma once

#include "core/result.hpp"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace vesk {
extern const std::string_view kPcCheckScript;
}

namespace vesk::native {

inline constexpr std::array<std::string_view, 9> kTopics = {
    "overview", "memory", "cpu", "disk", "startup", "events", "network", "system", "all"};
inline constexpr std::chrono::seconds kCheckLimit{90};
inline constexpr const char* kCheckShell = "/bin/sh";

// Trimmed and lower-cased; "overview" when it is none of the nine topics.
std::string check_topic(std::string_view topic);

// The script with the topic in place of its placeholder.
std::string check_script(std::string_view topic);

Result pc_check(std::string_view topic);

} // namespace vesk::native
