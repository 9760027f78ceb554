// Smoke-test mode's pure parts: whether it is on, and the verdict lines it writes.
#pragma once

#include <string>

namespace vesk {

inline constexpr const char* kSmokeVariable = "VESKAI_SMOKE";
inline constexpr const char* kSmokeTimeoutLine = "VESKAI_SMOKE FAIL timed out waiting for the UI\n";

// On exactly when the value is the single character "1".
bool smoke_value_on(const char* value);

// Reads VESKAI_SMOKE each time it is asked.
bool smoke_mode();

// The check's verdict line, with its line end.
std::string smoke_line(bool quick_opened);

} // namespace vesk
