/*
 * Checks the path of a browser action from request to answer. act_call turns a name and an
 * argument text into an ActCall or an ActError, act_script puts the page reader and that call into
 * one script, and act_answer unwraps what the script gave back. error_of reduces the first step to
 * its message, so an empty string means the call was admitted.
 */
#include "browser/core/act.hpp"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

std::string error_of(std::string_view call, std::string_view args) {
    auto r = act_call(call, args);
    auto* e = std::get_if<ActError>(&r);
    return e ? e->message : "";
}

} // namespace

TEST(BrowserAct, OnlyTheTenActionsAreAdmitted) {
    for (auto name : kActions)
        EXPECT_EQ(error_of(name, "[]"), "") << name;
    // Matching is exact in case and spacing. Names that JavaScript objects inherit, such as
    // constructor, are refused too, since the script uses the name as a property of window.__vesk.
    for (auto name : {"overlay", "activeRef", "Snapshot", "pressKey", "", "snapshot ",
                      "constructor", "__proto__", "click.call"})
        EXPECT_EQ(error_of(name, "[]"), "unknown browser action") << name;
    // The name is checked before the arguments.
    EXPECT_EQ(error_of("overlay", "{"), "unknown browser action");
}

TEST(BrowserAct, ArgsMustBeTheJsonTextOfAnArray) {
    for (auto args : {"{}", "[1,", "", "null", "\"[]\"", "3", "[] []", "[1]x"})
        EXPECT_EQ(error_of("click", args), "args must be a JSON array") << args;
    // Arguments are kept re-serialised: outer spaces go, and a raw U+2028 comes out as its
    // six-character escape.
    auto ok = std::get<ActCall>(act_call("type", " [ 3 , \"x\u2028y\" , true ] "));
    EXPECT_EQ(ok.call, "type");
    EXPECT_EQ(ok.args, R"([3,"x\u2028y",true])");
    EXPECT_EQ(std::get<ActCall>(act_call("snapshot", "[]")).args, "[]");
    EXPECT_EQ(std::get<ActCall>(act_call("snapshot", R"([{"query":"a","max":5}])")).args,
              R"([{"query":"a","max":5}])");
}

TEST(BrowserAct, ScriptWrapsTheReaderAndOneCall) {
    EXPECT_EQ(act_script("// r\nR()", ActCall{"click", "[7]"}),
              "(function(){try{// r\nR()\n;var r=window.__vesk.click.apply(null,[7]);"
              "return JSON.stringify(r===undefined?null:r);}catch(e){return "
              "JSON.stringify({ok:false,error:String(e&&e.message||e)});}})()");
}

TEST(BrowserAct, AnswerIsTheJsonStringsContent) {
    EXPECT_EQ(act_answer(R"("{\"ok\":true,\"text\":\"Clicked\"}")"),
              R"({"ok":true,"text":"Clicked"})");
    // Just one layer of JSON is removed, so the inner quotes and the \n escape stay.
    EXPECT_EQ(act_answer(R"("\"URL: x\\n\"")"), R"("URL: x\n")");
    EXPECT_EQ(act_answer("null"), "null");
    EXPECT_EQ(act_answer("not json"), "not json");
}
