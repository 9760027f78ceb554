/*
 * Looks up one key of a command's JSON arguments and converts its value strictly, so the string
 * "3" is not taken for a number. The readers go through find, which treats an absent key, an
 * explicit null and arguments that are no object alike. A typed reader then checks the JSON type
 * before extracting, and a mismatch goes to refuse, which throws ArgError.
 */
#include "args.hpp"

namespace vesk {
namespace {
// raw returns a reference, so a missing key needs a null that outlives the call.
const Json kNull = nullptr;
}

void Args::refuse(const char* key, const std::string& why) const {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ +
                   "`: " + why);
}

const Json* Args::find(const char* key, bool required) const {
    if (args_.is_object()) {
        auto it = args_.find(key);
        // The pointer leads into the caller's JSON and holds only while that stays unchanged.
        if (it != args_.end() && !it->is_null()) return &*it;
    }
    if (required) refuse(key, "command " + command_ + " missing required key " + key);
    return nullptr;
}

const Json& Args::raw(const char* key) const {
    const Json* v = find(key, false);
    return v ? *v : kNull;
}

std::optional<std::string> Args::opt_text(const char* key, bool required) const {
    const Json* v = find(key, required);
    if (!v) return std::nullopt;
    if (!v->is_string()) refuse(key, "expected a string");
    return v->get<std::string>();
}

std::optional<bool> Args::opt_bool(const char* key, bool required) const {
    const Json* v = find(key, required);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) refuse(key, "expected a boolean");
    return v->get<bool>();
}

// Takes a whole number from 0 to `max` in whichever of the three JSON number forms it is stored.
// With `max` 65535, 3 and 3.0 both give 3, while 65536, -1 and 3.5 fall through to the refusal.
std::optional<std::uint64_t> Args::unsigned_(const char* key, std::uint64_t max, const char* what,
                                             bool required) const {
    const Json* v = find(key, required);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= max) return n;
    } else if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    } else if (v->is_number_float()) {
        // JavaScript numbers arrive as floats when written like 3.0; accept exact whole values.
        double d = v->get<double>();
        // The range is tested before the cast, because converting a negative or too large double
        // to an unsigned integer is undefined. NaN fails the first comparison.
        if (d >= 0 && d <= 9007199254740991.0 &&
            d == static_cast<double>(static_cast<std::uint64_t>(d)) &&
            static_cast<std::uint64_t>(d) <= max)
            return static_cast<std::uint64_t>(d);
    }
    refuse(key, std::string("expected ") + what);
}

std::optional<double> Args::opt_f64(const char* key, bool required) const {
    const Json* v = find(key, required);
    if (!v) return std::nullopt;
    if (!v->is_number()) refuse(key, "expected a number");
    return v->get<double>();
}

std::optional<std::vector<std::string>> Args::opt_texts(const char* key, bool required) const {
    const Json* v = find(key, required);
    if (!v) return std::nullopt;
    if (!v->is_array()) refuse(key, "expected a list of strings");
    std::vector<std::string> out;
    // One element of another type refuses the whole list. An empty array gives an empty vector,
    // not nullopt.
    for (const auto& e : *v) {
        if (!e.is_string()) refuse(key, "expected a list of strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::map<std::string, std::string>> Args::opt_text_map(const char* key) const {
    const Json* v = find(key, false);
    if (!v) return std::nullopt;
    if (!v->is_object()) refuse(key, "expected a map of strings");
    std::map<std::string, std::string> out;
    for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it.value().is_string()) refuse(key, "expected a map of strings");
        out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

} // namespace vesk
