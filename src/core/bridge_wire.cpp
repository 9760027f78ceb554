/*
 * Reads the JSON messages posted by the page and builds the scripts that carry answers and pushes
 * back. The readers return nullopt for a message of the wrong shape or key instead of throwing.
 * The writers join their pieces in one string: result values and error texts are serialized first,
 * while keys, ids and prepared calls go in as they are and must already fit there.
 */
#include "bridge_wire.hpp"

#include "text.hpp"

#include <algorithm>

namespace vesk {
namespace {

// Leaves out quotes and backslashes, which is what lets answer_script put an id between quotes
// unescaped.
bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

// Text that nlohmann would write as it stands, between quotes: valid UTF-8 with nothing to
// escape. Megabyte answers (file text, base64 pictures) are nearly always such text, and its
// writer is several times slower than a copy on them, on the event-loop thread.
bool needs_no_escape(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) {
                            // Where char is signed, bytes from 0x80 up are negative; without the
                            // cast, all non-ASCII text would count as control characters and take
                            // the slow path.
                            return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
                        }) &&
           is_utf8(text);
}

std::string in_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

} // namespace

std::string script_json(const Json& value) {
    if (value.is_string() && needs_no_escape(value.get_ref<const std::string&>()))
        return in_quotes(value.get_ref<const std::string&>());
    // nlohmann's default error handler would throw on invalid UTF-8, and the answer would be lost.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) {
    if (needs_no_escape(text)) return in_quotes(text);
    // The same test fails again inside script_json, so this ends in dump.
    return script_json(Json(std::string(text)));
}

std::optional<BridgeRequest> read_bridge_request(const Json& message, std::string_view key) {
    if (!message.is_object()) return std::nullopt;
    auto k = message.find("key");
    auto id = message.find("id");
    auto cmd = message.find("cmd");
    if (k == message.end() || !k->is_string() || k->get_ref<const std::string&>() != key)
        return std::nullopt;
    if (id == message.end() || !id->is_string() || cmd == message.end() || !cmd->is_string())
        return std::nullopt;
    const auto& id_text = id->get_ref<const std::string&>();
    // Lengths count bytes: an id of 64 passes, one of 65 is dropped.
    if (id_text.empty() || id_text.size() > kBridgeIdMax ||
        !std::all_of(id_text.begin(), id_text.end(), id_char))
        return std::nullopt;
    auto args = message.find("args");
    // Missing args become an empty object. Args of another type are passed on unchanged, and
    // Args::find then treats their keys as missing.
    return BridgeRequest{id_text, cmd->get<std::string>(),
                         args == message.end() ? Json::object() : *args};
}

std::string answer_script(std::string_view key, std::string_view id, const Result& result) {
    // The id passed read_bridge_request and the key is hex, so both go in without escaping.
    std::string script;
    script.reserve(key.size() + id.size() + 64);
    script += "__veskNative.answer({\"k\":\"";
    script += key;
    script += "\",\"i\":\"";
    script += id;
    // A success for id "a1" holding null ends in `"i":"a1","ok":null});`, a failure in `"err":`
    // and the quoted message.
    script += result.is_ok() ? "\",\"ok\":" : "\",\"err\":";
    script += result.is_ok() ? script_json(result.value()) : json_quote(result.error());
    script += "});";
    return script;
}

std::string push_script(std::string_view key, std::uint64_t token,
                        const std::vector<std::string>& calls) {
    // Each call counts one byte more for its comma, so joining large calls needs no regrowth.
    std::size_t size = 64 + key.size();
    for (const auto& c : calls)
        size += c.size() + 1;
    std::string script;
    script.reserve(size);
    script += "__veskNative.push({\"k\":\"";
    script += key;
    script += "\",\"t\":";
    script += std::to_string(token);
    script += ",\"c\":[";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i) script += ',';
        // Inserted verbatim, so each call must already be valid JSON. Token 7 with the one call
        // `["term",3,"hi"]` gives `"t":7,"c":[["term",3,"hi"]]`.
        script += calls[i];
    }
    script += "]});";
    return script;
}

// The type test must precede the sign test, as get throws on a string. A float such as 7.0 is
// dropped, and so is a value from 2^63 up, which turns negative when read as signed.
std::optional<std::uint64_t> read_bridge_settled(const Json& message, std::string_view key) {
    if (!message.is_object()) return std::nullopt;
    auto k = message.find("key");
    auto settled = message.find("settled");
    if (k == message.end() || !k->is_string() || k->get_ref<const std::string&>() != key ||
        settled == message.end() || !settled->is_number_integer() ||
        settled->get<std::int64_t>() < 0)
        return std::nullopt;
    return settled->get<std::uint64_t>();
}

} // namespace vesk
