// browser_act without the webview: which calls are admitted, the script evaluated in the pane,
// and how its result becomes the command's answer.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace vesk {

inline constexpr std::string_view kUnknownAction = "unknown browser action";
inline constexpr std::string_view kArgsNotArray = "args must be a JSON array";
inline constexpr std::string_view kPaneNotOpen = "The browser pane isn't open. Open a page first.";
inline constexpr std::string_view kPageTimeout = "the page did not answer in time";
inline constexpr std::chrono::seconds kActTimeout{15};

// The reader/actor runs in this script world of the pane, apart from the page's own scripts, so a
// page can neither pre-empt its object nor patch the DOM functions it relies on.
inline constexpr std::string_view kReaderWorld = "vesk-reader";

// The ten actions admitted, compared exactly. The page object has more members than these.
inline constexpr std::array<std::string_view, 10> kActions{
    "snapshot", "click", "type",     "select", "hover",
    "scroll",   "press", "readText", "info",   "pageText"};

struct ActCall {
    std::string call;
    std::string args; // the arguments array written back as compact JSON
};

struct ActError {
    std::string message;
};

// Checks `call` against kActions, then that `args` is the JSON text of an array.
std::variant<ActCall, ActError> act_call(std::string_view call, std::string_view args);

// The script that installs the reader (once per document) and runs one action with its
// arguments; its value is the action's answer as JSON text, also when the action throws.
std::string act_script(std::string_view reader_script, const ActCall& act);

// The command's answer for the script's value written as JSON (a JSON string holding the page's
// JSON text): the string's content, or the result text unchanged when it is not a JSON string.
// A webview that hands the value over as a string already holds the answer and needs no call.
std::string act_answer(std::string_view result_json);

} // namespace vesk
