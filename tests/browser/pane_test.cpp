/*
 * Checks the rules of the browser pane that need no window: which addresses it may load, which
 * history actions exist, how its rectangle is clamped, and the scripts that report its state to
 * the page. pane_navigation, pane_loaded and pane_title each build a partial update, and
 * pane_push_script turns it into a call that does nothing where the page has no __veskNative.
 */
#include "browser/core/pane.hpp"
#include "browser/core/pane_info.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk;

TEST(Pane, GuardLetsWebAndInlineSchemesThrough) {
    for (auto a : {"http://a.b/", "HTTPS://A.B/x", "about:blank", "data:text/html,hi",
                   "blob:https://a.b/0f3e", "https://a.b/mailto:x"})
        EXPECT_TRUE(pane_nav_allows(a)) << a;
    // The scheme decides, and it has to be well formed: a leading digit or a space in it is
    // refused, as is text without one.
    for (auto a : {"mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)",
                   "veskai://desktop-auth", "vesk://localhost/index.html", "ftp://a.b/", "tel:123",
                   "", ":", "/relative", "1http://a.b/", "ht tp://a.b/"})
        EXPECT_FALSE(pane_nav_allows(a)) << a;
}

TEST(Pane, GoActionsAreExactNames) {
    EXPECT_EQ(go_action("back"), GoAction::Back);
    EXPECT_EQ(go_action("forward"), GoAction::Forward);
    EXPECT_EQ(go_action("reload"), GoAction::Reload);
    EXPECT_EQ(go_action("stop"), GoAction::Stop);
    for (auto a : {"Back", "sideways", "", " back", "history.back()"})
        EXPECT_EQ(go_action(a), std::nullopt) << a;
}

TEST(Pane, RectangleIsAtLeastOneByOne) {
    // Position passes through unchanged, even when negative; width and height are raised to 1.
    auto r = pane_rect(10.5, -3, 0, -5);
    EXPECT_EQ(r.x, 10.5);
    EXPECT_EQ(r.y, -3);
    EXPECT_EQ(r.w, 1);
    EXPECT_EQ(r.h, 1);
    // NaN fails every ordered comparison, so the clamp has to land on 1 instead of passing it on.
    EXPECT_EQ(pane_rect(0, 0, NAN, 0.5).w, 1);
    EXPECT_EQ(pane_rect(0, 0, 640.25, 1).w, 640.25);
}

TEST(Pane, PushesCarrySortedCompactPaneInfo) {
    EXPECT_EQ(
        pane_push_script(pane_navigation("https://a.b/")),
        R"(window.__veskNative&&__veskNative.browser({"loading":true,"url":"https://a.b/"}))");
    EXPECT_EQ(
        pane_push_script(pane_loaded("about:blank")),
        R"(window.__veskNative&&__veskNative.browser({"loading":false,"url":"about:blank"}))");
    // Quotes, line separators and bad bytes in a title cannot break out of the script or throw.
    EXPECT_EQ(
        pane_push_script(pane_title("a\"b</script>\xE2\x80\xA8\xC3\xA4\xFF")),
        R"(window.__veskNative&&__veskNative.browser({"title":"a\"b</script>\u2028\u00e4\ufffd"}))");
}
