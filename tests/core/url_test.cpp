/*
 * Runs parse_url over a table of addresses and compares either the normalised href or the exact
 * error text. The result is a variant, so each row first checks which of the two it holds.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

using namespace vesk;

TEST(Url, NormalisesOrReportsTheParserMessage) {
    struct Case {
        const char* in;
        const char* out; // href, or the error text
        bool ok;
    };
    // Good rows lower-case scheme and host, drop the default port and resolve dot segments. In
    // 0x7f.1 the first part is 127 and the last fills the remaining three bytes, giving 127.0.0.1.
    // Text without a scheme counts as relative.
    const Case cases[] = {
        {"HTTP://Example.COM", "http://example.com/", true},
        {"https://a.b:443/x/../y/./z?q=1#f", "https://a.b/y/z?q=1#f", true},
        {"http://a.b:8080", "http://a.b:8080/", true},
        {"http://[::1]:3000/", "http://[::1]:3000/", true},
        {"http://0x7f.1/", "http://127.0.0.1/", true},
        {"http://b\xC3\xBC"
         "cher.de/",
         "http://xn--bcher-kva.de/", true},
        {"about:blank", "about:blank", true},
        {"mailto:a@b.c", "mailto:a@b.c", true},
        {"  https://a.b/\t ", "https://a.b/", true},
        {"a.b", "relative URL without a base", false},
        {"see https://a.b now", "relative URL without a base", false},
        {"http://", "empty host", false},
        {"http://a.b:99999/", "invalid port number", false},
        {"http://a.b:x/", "invalid port number", false},
        {"http://a.b:80:90/", "invalid port number", false},
        {"http://1.2.3.256/", "invalid IPv4 address", false},
        {"http://[::1/", "invalid IPv6 address", false},
        {"http://a<b/", "invalid domain character", false},
    };
    for (const auto& c : cases) {
        auto r = parse_url(c.in);
        if (c.ok) {
            // The streamed message is evaluated only when the check fails. Otherwise std::get for
            // UrlError would throw on a good result.
            ASSERT_TRUE(std::holds_alternative<Url>(r))
                << c.in << " " << std::get<UrlError>(r).message;
            EXPECT_EQ(std::get<Url>(r).href(), c.out) << c.in;
        } else {
            ASSERT_TRUE(std::holds_alternative<UrlError>(r)) << c.in;
            EXPECT_EQ(std::get<UrlError>(r).message, c.out) << c.in;
        }
    }
}
