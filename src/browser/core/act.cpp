#include "act.hpp"

#include "core/result.hpp"

namespace vesk {

std::variant<ActCall, ActError> act_call(std::string_view call, std::string_view args) {
    bool known = false;
    for (auto name : kActions)
        known = known || name == call;
    if (!known) return ActError{std::string(kUnknownAction)};
    // Ordered, so option objects reach the page with their keys as the caller wrote them.
    auto parsed = Json::parse(args, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return ActError{std::string(kArgsNotArray)};
    // ASCII-only output keeps U+2028 and U+2029 out of the script text.
    return ActCall{std::string(call), parsed.dump(-1, ' ', true)};
}

std::string act_script(std::string_view reader_script, const ActCall& act) {
    std::string s;
    s.reserve(reader_script.size() + act.args.size() + 256);
    s += "(function(){try{";
    s += reader_script;
    s += "\n;var r=window.__vesk.";
    s += act.call;
    s += ".apply(null,";
    s += act.args;
    s += ");return JSON.stringify(r===undefined?null:r);}catch(e){return "
         "JSON.stringify({ok:false,error:String(e&&e.message||e)});}})()";
    return s;
}

std::string act_answer(std::string_view result_json) {
    auto parsed = Json::parse(result_json, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_string()) return parsed.get<std::string>();
    return std::string(result_json);
}

} // namespace vesk
