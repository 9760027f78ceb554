// The page bridge's wire: which posted messages are requests, and the scripts that answer them
// and carry pushes, read back as the page's engine reads them (as JSON inside a call).
#include "core/bridge_wire.hpp"

#include <gtest/gtest.h>

using vesk::Json;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

// The argument of a `__veskNative.<entry>(...);` script, parsed as JSON.
Json argument_of(const std::string& script, const std::string& entry) {
    std::string head = "__veskNative." + entry + "(";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script.substr(0, 80);
    EXPECT_EQ(script.substr(script.size() - 2), ");");
    return Json::parse(script.substr(head.size(), script.size() - head.size() - 2));
}

} // namespace

TEST(BridgeWire, OnlyKeyedRequestsWithAnIdAndCommandAreRead) {
    struct Case {
        const char* name;
        Json message;
        bool read;
    };
    const Case cases[] = {
        {"whole", {{"key", kKey}, {"id", "a1.2"}, {"cmd", "info"}, {"args", {{"x", 1}}}}, true},
        {"no args", {{"key", kKey}, {"id", "a1.2"}, {"cmd", "info"}}, true},
        {"wrong key", {{"key", "guess"}, {"id", "a1"}, {"cmd", "info"}}, false},
        {"no key", {{"id", "a1"}, {"cmd", "info"}}, false},
        {"no id", {{"key", kKey}, {"cmd", "info"}}, false},
        {"numeric id", {{"key", kKey}, {"id", 5}, {"cmd", "info"}}, false},
        {"id that would break the script",
         {{"key", kKey}, {"id", "a\"});x("}, {"cmd", "info"}},
         false},
        {"long id", {{"key", kKey}, {"id", std::string(65, 'a')}, {"cmd", "info"}}, false},
        {"no command", {{"key", kKey}, {"id", "a1"}}, false},
        {"not an object", Json::array({kKey, "a1", "info"}), false},
    };
    for (const auto& c : cases) {
        auto r = vesk::read_bridge_request(c.message, kKey);
        EXPECT_EQ(r.has_value(), c.read) << c.name;
        if (r) {
            EXPECT_EQ(r->args, c.message.contains("args") ? c.message["args"] : Json::object())
                << c.name;
        }
    }
}

TEST(BridgeWire, AnswersAreDataThatSettleOneId) {
    Json value = {{"text", "line\u2028 \"quoted\" </script>"}, {"n", 1}};
    auto ok = argument_of(vesk::answer_script(kKey, "p.1", vesk::Result::ok(value)), "answer");
    EXPECT_EQ(ok, Json({{"k", kKey}, {"i", "p.1"}, {"ok", value}}));
    auto err = argument_of(
        vesk::answer_script(kKey, "p.2", vesk::Result::fail("that folder doesn't exist")),
        "answer");
    EXPECT_EQ(err, Json({{"k", kKey}, {"i", "p.2"}, {"err", "that folder doesn't exist"}}));
    // Bytes that are not UTF-8 (a file name, command output) become U+FFFD instead of failing.
    auto bad =
        argument_of(vesk::answer_script(kKey, "p.3", vesk::Result::ok(Json("a\xff"))), "answer");
    EXPECT_EQ(bad["ok"], "a\xEF\xBF\xBD");
    // Every kind of value comes back as it went.
    const Json values[] = {
        nullptr,
        true,
        0,
        -17,
        18446744073709551615ull,
        2.5e-300,
        "",
        "\x01\x1f\x7f\b\f\n\r\t\"\\/",
        "café ☃ 😀",
        Json::array(),
        Json::object(),
        {{"items", {{{"name", "a\"b"}, {"size", 3}}, {{"name", "日本"}, {"dir", false}}}}},
    };
    for (const auto& v : values)
        EXPECT_EQ(
            argument_of(vesk::answer_script(kKey, "p.5", vesk::Result::ok(v)), "answer")["ok"], v)
            << v.dump();
    // A cut character becomes one U+FFFD, and so does each byte that starts none; what follows
    // them is kept.
    auto cut =
        argument_of(vesk::answer_script(kKey, "p.6",
                                        vesk::Result::ok(Json("x\xe2\x82y\xc0\xafz\xed\xa0\x80."))),
                    "answer");
    EXPECT_EQ(cut["ok"], "x\uFFFDy\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD.");
    // A megabyte answer goes whole.
    std::string big(3 << 20, 'x');
    EXPECT_EQ(
        argument_of(vesk::answer_script(kKey, "p.4", vesk::Result::ok(Json(big))), "answer")["ok"],
        big);
}

TEST(BridgeWire, PushesCarryTheirTokenAndSettledReportsAreKeyed) {
    auto p = argument_of(
        vesk::push_script(kKey, 7, {"[\"term\",3,\"aGk=\"]", "[\"termExit\",3,0]"}), "push");
    EXPECT_EQ(p, Json({{"k", kKey},
                       {"t", 7},
                       {"c", Json::array({Json::array({"term", 3, "aGk="}),
                                          Json::array({"termExit", 3, 0})})}}));
    EXPECT_EQ(vesk::read_bridge_settled({{"key", kKey}, {"settled", 7}}, kKey), 7u);
    EXPECT_EQ(vesk::read_bridge_settled({{"key", "guess"}, {"settled", 7}}, kKey), std::nullopt);
    EXPECT_EQ(vesk::read_bridge_settled({{"key", kKey}, {"settled", -1}}, kKey), std::nullopt);
    EXPECT_EQ(vesk::read_bridge_settled({{"key", kKey}, {"id", "a"}, {"cmd", "info"}}, kKey),
              std::nullopt);
}
