/*
 * Checks the rules for where the app's own windows may go, and the text helpers that cut by
 * character. nav_decide takes a parsed URL and the service origin and allows it, refuses it, or
 * refuses it and has it opened outside; is_app_page answers the narrower question of whether a URL
 * is one of the app's own pages. external_target works from raw text and yields a normalised web
 * address or nothing.
 */
#include "core/nav.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace vesk;

TEST(Nav, GuardRulesInOrder) {
    const std::string origin = "https://svc.example";
    struct Case {
        const char* url;
        NavDecision want;
    };
    // On the service origin only the /__vesk/ folder is allowed, and its closing slash matters:
    // /__veskx/ is refused. Localhost and its subdomains pass on any port. Of the rest, http and
    // https addresses are opened outside, while other schemes such as mailto or file are refused
    // outright.
    const Case cases[] = {
        {"https://svc.example/__vesk/index.html", NavDecision::Allow},
        {"HTTPS://SVC.EXAMPLE:443/__vesk/quick.html", NavDecision::Allow},
        {"https://svc.example/app-auth.html", NavDecision::RefuseAndOpen},
        {"https://svc.example/__veskx/", NavDecision::RefuseAndOpen},
        {"https://svc.example.evil/__vesk/index.html", NavDecision::RefuseAndOpen},
        {"about:blank", NavDecision::Allow},
        {"about:srcdoc", NavDecision::Allow},
        {"http://localhost:3000/", NavDecision::Allow},
        {"http://app.localhost/", NavDecision::Allow},
        {"vesk://localhost/index.html", NavDecision::Allow},
        {"http://localhost.evil.com/", NavDecision::RefuseAndOpen},
        {"mailto:a@b.c", NavDecision::Refuse},
        {"file:///etc/passwd", NavDecision::Refuse},
        {"data:text/html,hi", NavDecision::Refuse},
        {"http://example.com/", NavDecision::RefuseAndOpen},
    };
    for (const auto& c : cases) {
        // Parsing is asserted first, so a failing case points at the decision and not at the URL
        // text.
        auto url = try_parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(nav_decide(*url, origin), c.want) << c.url;
    }
}

TEST(Nav, AppPagesAreTheServiceAppFolderAndTheLocalOrigin) {
    const std::string origin = "https://svc.example";
    const std::pair<const char*, bool> cases[] = {
        {"https://svc.example/__vesk/index.html", true},
        {"HTTPS://SVC.EXAMPLE:443/__vesk/index.html#chat", true},
        {"vesk://localhost/index.html", true},
        {"https://svc.example/app-auth.html", false},
        {"https://svc.example/__veskx/index.html", false},
        {"https://svc.example.evil/__vesk/index.html", false},
        {"http://svc.example/__vesk/index.html", false},
        {"http://localhost:3000/__vesk/index.html", false},
        {"about:blank", false},
    };
    for (const auto& [text, want] : cases) {
        auto url = try_parse_url(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(is_app_page(*url, origin), want) << text;
    }
}

TEST(Nav, ExternalTargetIsTheNormalisedWebAddressOrNothing) {
    EXPECT_EQ(external_target("HTTPS://Example.COM:443"), "https://example.com/");
    EXPECT_EQ(external_target("http://example.com:8080/a b"), "http://example.com:8080/a%20b");
    EXPECT_FALSE(external_target("mailto:a@b.c"));
    EXPECT_FALSE(external_target("javascript:alert(1)"));
    // There is no base address to resolve against, so a relative path yields nothing.
    EXPECT_FALSE(external_target("/relative"));
    EXPECT_FALSE(external_target("http://"));
}

TEST(Text, CutsByUnicodeScalarNeverSplittingOne) {
    std::string title;
    for (int i = 0; i < 130; ++i)
        title += "\xF0\x9F\x98\x80"; // U+1F600, four bytes
    std::string cut = cut_chars(title, 120);
    // 120 characters of four bytes each; a limit counted in bytes would have kept only 30.
    EXPECT_EQ(cut.size(), 480u);
    EXPECT_EQ(count_chars(cut), 120u);
    EXPECT_TRUE(is_utf8(cut));
    EXPECT_EQ(cut_chars(std::string(500, 'a'), 300).size(), 300u);
    // The limit of 2 keeps three bytes, since the second character takes two.
    EXPECT_EQ(cut_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
}
