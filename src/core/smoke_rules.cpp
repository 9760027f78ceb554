/*
 * Decides from an environment value whether smoke mode is on, and words the verdict line.
 */
#include "smoke_rules.hpp"

#include <cstdlib>
#include <cstring>

namespace vesk {

bool smoke_value_on(const char* value) {
    // An unset variable arrives as null, which strcmp must not be given.
    return value && std::strcmp(value, "1") == 0;
}

bool smoke_mode() {
    return smoke_value_on(std::getenv(kSmokeVariable));
}

std::string smoke_line(bool quick_opened) {
    std::string verdict = quick_opened ? "OK" : "FAIL";
    std::string reason =
        quick_opened ? "UI loaded, quick entry opened" : "quick entry did not open";
    return "VESKAI_SMOKE " + verdict + " " + reason + "\n";
}

} // namespace vesk
