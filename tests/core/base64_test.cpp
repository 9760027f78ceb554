/*
 * Checks append_base64, which adds encoded text behind what a string already holds, and base64,
 * which returns it alone, against known pairs and against GLib's decoder.
 */
#include "core/base64.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
    struct Case {
        std::string_view bytes;
        const char* want;
    };
    // The bytes FB FF split into the six-bit values 62, 63 and 60, giving "+/8" and one pad. The
    // zero bytes need an explicit length, because a view made from a plain literal ends at the
    // first NUL.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"\xFB\xFF", "+/8="},
        {"\xFB\xFF\xBF", "+/+/"},
        {{"\0\0", 2}, "AAA="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64(c.bytes), c.want) << c.want;
    std::string out = "data:,";
    append_base64(out, "hi");
    EXPECT_EQ(out, "data:,aGk=");
}

TEST(Base64, EveryLengthFitsAndDecodesBack) {
    // Lengths around each remainder, up to past a terminal chunk of 128 KB.
    std::string bytes;
    for (std::size_t i = 0; i < 131075; ++i)
        bytes += static_cast<char>(i * 7 % 256);
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 57, 58, 59, 60, 131072, 131073, 131074}) {
        std::string text = "x";
        append_base64(text, std::string_view(bytes).substr(0, n));
        // One for the "x" in front, then four characters per started group of three: n = 4 gives 1
        // + 2 * 4 = 9.
        ASSERT_EQ(text.size(), 1 + (n + 2) / 3 * 4) << n;
        gsize len = 0;
        guchar* back = g_base64_decode(text.c_str() + 1, &len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), len), bytes.substr(0, n)) << n;
        g_free(back);
    }
}

} // namespace
} // namespace vesk
