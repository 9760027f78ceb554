/*
 * Reads JSON text as a stream of parse events without building a value. RepeatFinder keeps a stack
 * with one key set for each open object, and key looks only at the top set. The first key already
 * there is stored and ends the parse, and repeated_key hands it back.
 */
#include "repeated_key.hpp"

#include "result.hpp"

#include <set>
#include <vector>

namespace vesk {
namespace {

// Records the keys of every open object and stops at the first one an object repeats.
struct RepeatFinder : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string>> open;
    std::optional<std::string> repeated;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        // Nested objects have sets of their own, so {"a":{"a":1}} has no repeat, while
        // {"a":1,"a":2} stops at the second a.
        if (!open.back().insert(k).second) {
            repeated = k;
            return false;
        }
        return true;
    }
    bool end_object() override {
        open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

} // namespace

std::optional<std::string> repeated_key(std::string_view json_text) {
    RepeatFinder finder;
    // The returned flag is not needed, as the finder holds the answer.
    Json::sax_parse(json_text, &finder, nlohmann::detail::input_format_t::json, false);
    return finder.repeated;
}

} // namespace vesk
