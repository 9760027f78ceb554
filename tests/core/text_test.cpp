// The one UTF-8 reader: what counts as valid, what the lossy decode replaces, and the streaming
// counter and the chunked decode agreeing with both however the bytes are split.
#include "core/result.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Utf8, ValidityReplacementAndCountsAgree) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"ascii", "abc", true, "abc"},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest scalar", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"stray continuation", "a\x80z", false, "a" + R + "z"},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", false, R + R + R + R + R},
        {"surrogate", "\xED\xA0\x80", false, R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
        {"cut then more", "\xE2\x82z\xF0\x9F\x98", false, R + "z" + R},
        {"bytes never used", "\xFE\xFF\xF8", false, R + R + R},
        {"escaped in JSON", "\x1b[1m\"q\"\\\r\n\t\x01\x7f", true, "\x1b[1m\"q\"\\\r\n\t\x01\x7f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(lossy(c.bytes), c.lossy) << c.name;
        EXPECT_TRUE(is_utf8(lossy(c.bytes))) << c.name;
        std::uint64_t want = count_chars(c.lossy);
        // Fed whole, and fed a byte at a time: sequences open across feeds.
        CharCounter whole, bytewise;
        whole.feed(c.bytes);
        for (char b : c.bytes)
            bytewise.feed(std::string_view(&b, 1));
        EXPECT_EQ(whole.valid(), c.valid) << c.name;
        EXPECT_EQ(bytewise.valid(), c.valid) << c.name;
        EXPECT_EQ(whole.finish(), want) << c.name;
        EXPECT_EQ(bytewise.finish(), want) << c.name;
        std::string json;
        append_json_lossy(c.bytes, json);
        EXPECT_EQ("\"" + json + "\"", Json(c.lossy).dump()) << c.name;
        std::string narrow;
        append_json_lossy(c.bytes, narrow, true);
        EXPECT_EQ(Json::parse("\"" + narrow + "\""), c.lossy) << c.name;
        EXPECT_TRUE(std::all_of(narrow.begin(), narrow.end(),
                                [](char b) { return static_cast<unsigned char>(b) < 0xC4; }))
            << c.name << ": only ASCII and Latin-1 as they stand";
        // Cut anywhere, with the open tail of the first part held back for the second, the two
        // parts decode to the whole.
        for (std::size_t k = 0; k <= c.bytes.size(); ++k) {
            std::string_view first = std::string_view(c.bytes).substr(0, k);
            std::size_t held = open_utf8_tail(first);
            EXPECT_EQ(lossy(first.substr(0, k - held)) + lossy(c.bytes.substr(k - held)), c.lossy)
                << c.name << " cut at " << k;
        }
    }
    EXPECT_EQ(open_utf8_tail("a\xF0\x9F\x98"), 3u);
    EXPECT_EQ(open_utf8_tail("a\xF0\x9F\x98\x80"), 0u) << "complete";
    EXPECT_EQ(open_utf8_tail("a\xED\xA0"), 0u) << "a surrogate never completes";
    CharCounter open;
    open.feed("a\xE2\x82");
    EXPECT_FALSE(open.valid()) << "a character still open is not complete";
    EXPECT_EQ(open.finish(), 2u);
}

TEST(Utf8, CutCountsAByteThatStartsNoCharacterAsOne) {
    EXPECT_EQ(cut_chars("a\xE2\x82"
                        "bc",
                        3),
              "a\xE2\x82");
    EXPECT_EQ(count_chars("a\xE2\x82"
                          "bc"),
              5u);
    EXPECT_EQ(cut_chars("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
    EXPECT_EQ(cut_chars("", 4), "");
}

} // namespace
} // namespace vesk
