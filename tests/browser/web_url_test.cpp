#include "browser/core/search_setting.hpp"
#include "browser/core/web_url.hpp"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// The href of the address, or "error: " and the message.
std::string open(std::string_view text) {
    auto r = web_url(text, "https://search.test");
    if (auto* e = std::get_if<UrlError>(&r)) return "error: " + e->message;
    return std::get<Url>(r).href();
}

} // namespace

TEST(WebUrl, AddressHostOrSearch) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        // Addresses with "://" are parsed as they stand, normalised.
        {"HTTP://Example.COM:80/x", "http://example.com/x"},
        {"https://a.b/ c d", "https://a.b/%20c%20d"},
        // A dot and no space: "https://" in front, whatever the text starts with.
        {" A.B ", "https://a.b/"},
        {"\xC2\xA0\xE3\x80\x80"
         "A.B\t\xE2\x80\xA8",
         "https://a.b/"}, // NBSP, ideographic space, U+2028
        {"a.b:8080/p?x=1", "https://a.b:8080/p?x=1"},
        {"b\xC3\xBC"
         "cher.de",
         "https://xn--bcher-kva.de/"},
        {"mailto:a@b.c", "https://mailto:a@b.c/"},
        // Everything else is searched, an empty text with an empty query.
        {"weather in paris", "https://search.test/?q=weather+in+paris"},
        {"localhost:3000", "https://search.test/?q=localhost%3A3000"},
        {"\xC3\xA4 b", "https://search.test/?q=%C3%A4+b"},
        {"a. b", "https://search.test/?q=a.+b"},
        {"javascript:alert(1)", "https://search.test/?q=javascript%3Aalert%281%29"},
        {"", "https://search.test/?q="},
        {" \xE2\x80\x83 ", "https://search.test/?q="},
        // Other schemes are refused; unparsable text answers the parser's message.
        {"ftp://a.b/c", "error: only web addresses (http/https) open here"},
        {"file:///etc/a.conf", "error: only web addresses (http/https) open here"},
        {"http://", "error: empty host"},
        {"see https://a.b now", "error: relative URL without a base"},
        {"a.b:99999", "error: invalid port number"},
        {"data:text/html,a.b", "error: invalid port number"},
        {"1.2.3.999", "error: invalid IPv4 address"},
        {"http://[::1/", "error: invalid IPv6 address"},
        {"a<b.c", "error: invalid domain character"},
        {"\xE2\x98\x95.c", "error: invalid international domain name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(c.text), c.want) << "text: " << c.text;
}

TEST(WebUrl, UrlencodeKeepsUnreservedBytesOnly) {
    EXPECT_EQ(urlencode(""), "");
    EXPECT_EQ(urlencode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(urlencode("a b  c"), "a+b++c");
    EXPECT_EQ(urlencode("+&=/?#%:\"'"), "%2B%26%3D%2F%3F%23%25%3A%22%27");
    EXPECT_EQ(urlencode("\n\t"), "%0A%09");
    EXPECT_EQ(urlencode("\xC3\xA4\xE2\x82\xAC"), "%C3%A4%E2%82%AC"); // one group per byte
    EXPECT_EQ(urlencode(std::string("\xFF\0x", 3)), "%FF%00x");
}

TEST(WebUrl, SearchSettingTextBecomesAnOrigin) {
    EXPECT_EQ(search_base_from("search.example"), "https://search.example");
    EXPECT_EQ(search_base_from("127.0.0.1:8917"), "https://127.0.0.1:8917");
    EXPECT_EQ(search_base_from("http://127.0.0.1:8917/some/path?x"), "http://127.0.0.1:8917");
    EXPECT_EQ(search_base_from("HTTPS://Search.Example:443"), "https://search.example");
    for (auto bad : {"", "ftp://a.b", "http://", "a b"})
        EXPECT_EQ(search_base_from(bad), std::nullopt) << bad;
}
