// The page bridge's wire. The page posts each request with this launch's key and an id of its
// own; the answer comes back as a script evaluated in the page that settles that id. No
// JavaScript value is ever made on this side: an answer is only bytes of script.
#pragma once

#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct BridgeRequest {
    std::string id;
    std::string cmd;
    Json args;
};

// The compact JSON text of `value` as the scripts for the page carry it, written by nlohmann's
// serializer: non-ASCII kept as UTF-8 (U+2028 and U+2029 too, which string literals may hold
// since ES2019), control characters escaped, and each maximal invalid UTF-8 subpart (bytes of a
// file name or of a program's output) replaced by U+FFFD rather than failing.
std::string script_json(const Json& value);

// `text` as a JSON string literal, quotes included, written as `script_json` writes strings.
std::string json_quote(std::string_view text);

// Longest request id the page may use.
constexpr std::size_t kBridgeIdMax = 64;

// The request in a posted message, or nothing when the message lacks this launch's key, an id
// or a command: such a message has nobody to answer (a frame or a foreign page), so it is dropped.
std::optional<BridgeRequest> read_bridge_request(const Json& message, std::string_view key);

// A script that settles request `id` with `result` in the page. It has the form
// `name(json);`, which the engine reads as data rather than compiling it as a program.
std::string answer_script(std::string_view key, std::string_view id, const Result& result);

// A script that hands `calls` (each a JSON array: an entry of `__veskNative` and its arguments,
// `["term",3,"hi"]`) to the page as one push, read as data like an answer. Once every
// promise the calls answer has settled, the page posts {key, settled: token}.
std::string push_script(std::string_view key, std::uint64_t token,
                        const std::vector<std::string>& calls);

// The push token a page reports as settled, if the message is such a report with this key.
std::optional<std::uint64_t> read_bridge_settled(const Json& message, std::string_view key);

} // namespace vesk
