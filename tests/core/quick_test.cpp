/*
 * Exercises functions that place a window, filter navigation and build a payload with its push
 * script, then the hand-over of such payloads to a callback. In the delivery tests
 * store_or_deliver and mark_ready share one State: payloads wait in its pending list until
 * readiness is reported, and later ones go straight to the callback. Whichever of the two calls
 * comes second has to do the push, and the last test races them on two threads to show that
 * neither order loses or doubles a payload.
 */
#include "core/quick_delivery.hpp"
#include "core/quick_rules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk;

TEST(QuickPosition, CentredOnTheMonitorUnderThePointerAtAFifthOfItsHeight) {
    // Position, size, then scale. The pointer is matched against these raw numbers, while the
    // answer is in units divided by the monitor's scale.
    const std::vector<Monitor> two = {{0, 0, 2560, 1440, 1}, {2560, 0, 3840, 2160, 2}};
    auto on_second = quick_position(two, 3000, 500);
    ASSERT_TRUE(on_second);
    EXPECT_DOUBLE_EQ(on_second->x, 1920); // (3840/2 − 640) / 2 + 2560/2
    EXPECT_DOUBLE_EQ(on_second->y, 216);  // 2160/2 × 0.2
    auto on_first = quick_position(two, 0, 0);
    ASSERT_TRUE(on_first);
    EXPECT_DOUBLE_EQ(on_first->x, 960);
    EXPECT_DOUBLE_EQ(on_first->y, 288);
    // Right and bottom edges belong to the next monitor or to none.
    EXPECT_DOUBLE_EQ(quick_position(two, 2560, 0)->x, 1920);
    // 6400 is 2560 + 3840, one past the second monitor's last column. At x = 100 only the first
    // monitor could match, and y = 1440 is one past its last row.
    EXPECT_FALSE(quick_position(two, 6400, 0));
    EXPECT_FALSE(quick_position(two, 100, 1440));
    EXPECT_FALSE(quick_position({}, 0, 0));
}

TEST(QuickPosition, FirstMatchingMonitorWinsWhereMonitorsOverlap) {
    const std::vector<Monitor> mirrored = {{0, 0, 1000, 1000, 1}, {0, 0, 2000, 2000, 2}};
    EXPECT_DOUBLE_EQ(quick_position(mirrored, 10, 10)->x, 180);
}

TEST(QuickNav, AppPagesAboutAndLocalHostsOnly) {
    const std::string origin = "http://127.0.0.1:8917";
    EXPECT_TRUE(quick_nav_allowed("http://127.0.0.1:8917/__vesk/quick.html", origin));
    EXPECT_TRUE(quick_nav_allowed("about:blank", origin));
    EXPECT_TRUE(quick_nav_allowed("http://localhost:5173/", origin));
    // Sharing the origin is not enough, the page's path counts too. The host is compared whole, so
    // a longer name that merely begins with localhost is refused below.
    EXPECT_FALSE(quick_nav_allowed("http://127.0.0.1:8917/app-auth.html", origin));
    EXPECT_FALSE(quick_nav_allowed("https://example.com/", origin));
    EXPECT_FALSE(quick_nav_allowed("http://localhost.evil.com/", origin));
    EXPECT_FALSE(quick_nav_allowed("file:///etc/passwd", origin));
    EXPECT_FALSE(quick_nav_allowed("not an address", origin));
}

TEST(QuickPayload, TextIsCutByCharactersNotBytes) {
    auto text_of = [](const std::string& t) {
        return quick_payload(t, false, nullptr)["text"].get<std::string>();
    };
    EXPECT_EQ(text_of(std::string(8001, 'a')), std::string(8000, 'a'));
    std::string two_byte, four_byte;
    for (int i = 0; i < 8000; ++i)
        two_byte += "é", four_byte += "😀";
    // 8000 characters are 16000 bytes here and 32000 in the next line, and both pass uncut. One
    // more emoji makes 8001 characters, and the last is dropped whole.
    EXPECT_EQ(text_of(two_byte), two_byte);
    EXPECT_EQ(text_of(four_byte), four_byte);
    EXPECT_EQ(text_of(four_byte + "😀"), four_byte);
    EXPECT_EQ(text_of(""), "");
}

TEST(QuickPayload, ScreenKeysFollowTheShot) {
    // The flag says whether a shot was wanted: with false the picture is ignored even though one
    // is given. Both screen keys are present in each case, with null standing for nothing.
    EXPECT_EQ(quick_payload("hi", false, Json{{"dataUrl", "data:x"}}).dump(),
              R"({"screen":null,"screenError":null,"text":"hi"})");
    EXPECT_EQ(quick_payload("hi", true, Json{{"dataUrl", "data:x"}}).dump(),
              R"({"screen":"data:x","screenError":null,"text":"hi"})");
    EXPECT_EQ(quick_payload("hi", true, Json{{"error", "permission"}}).dump(),
              R"({"screen":null,"screenError":"permission","text":"hi"})");
    // The capture job itself failed.
    EXPECT_EQ(quick_payload("hi", true, nullptr).dump(),
              R"({"screen":null,"screenError":null,"text":"hi"})");
}

TEST(QuickPayload, PushScriptCannotBeEndedByTheText) {
    std::string script =
        quick_push_script(quick_payload("\"); alert(1); (\"</script>\u2028", false, nullptr));
    // JSON quoting turns each quote in the text into backslash-quote, so the string literal runs
    // on to its real end. The test before && makes the script do nothing on a page that has not
    // set up __veskNative.
    EXPECT_EQ(script, "window.__veskNative && window.__veskNative.quick("
                      R"({"screen":null,"screenError":null,"text":"\"); alert(1); (\"</script>)"
                      "\u2028\"})");
}

namespace {

struct Pushes {
    std::vector<std::string> texts;
    // The callback holds a pointer to this object, so the object must outlive it and stay where it
    // is.
    Deliver deliver() {
        return [this](const Json& p) { texts.push_back(p["text"].get<std::string>()); };
    }
};

Json payload(const char* text) {
    return quick_payload(text, false, nullptr);
}

} // namespace

TEST(QuickDelivery, EveryPayloadKeptInOrderUntilReadyThenDirect) {
    State state;
    Pushes pushes;
    store_or_deliver(state, payload("first"), pushes.deliver());
    store_or_deliver(state, payload("second"), pushes.deliver());
    EXPECT_TRUE(pushes.texts.empty());
    mark_ready(state, pushes.deliver());
    mark_ready(state, pushes.deliver()); // a reload reports ready again: nothing more to push
    store_or_deliver(state, payload("third"), pushes.deliver());
    EXPECT_EQ(pushes.texts, (std::vector<std::string>{"first", "second", "third"}));
    // Draining has to empty the list as well as push it, or the second ready report would have
    // pushed "first" and "second" again.
    EXPECT_TRUE(state.pending.get().empty());
}

TEST(QuickDelivery, ReadyArrivingWhileAPayloadIsBeingKeptPushesItOnce) {
    // At the moment of the report the pending list is still empty, so the report finds nothing to
    // push. The submission has to notice the readiness after keeping its payload, or "late" would
    // stay in the list.
    State state;
    Pushes pushes;
    // The ready report runs after the submission saw "not ready" but before it kept the payload.
    store_or_deliver(state, payload("late"), pushes.deliver(),
                     [&] { mark_ready(state, pushes.deliver()); });
    EXPECT_EQ(pushes.texts, (std::vector<std::string>{"late"}));
    EXPECT_TRUE(state.pending.get().empty());
}

TEST(QuickDelivery, ConcurrentReadyAndSubmitPushExactlyOnce) {
    for (int round = 0; round < 2000; ++round) {
        State state;
        std::atomic<int> pushed{0};
        Deliver count = [&](const Json&) { ++pushed; };
        // Both threads spin on this flag, so they start as close together as possible and the
        // order of the two calls varies between rounds.
        std::atomic<bool> go{false};
        std::thread submit([&] {
            while (!go) {
            }
            store_or_deliver(state, payload("x"), count);
        });
        std::thread ready([&] {
            while (!go) {
            }
            mark_ready(state, count);
        });
        go = true;
        submit.join();
        ready.join();
        // Checked after both joins, when no thread can still push. 0 would mean a lost payload, 2
        // a doubled one.
        ASSERT_EQ(pushed, 1) << "round " << round;
        ASSERT_TRUE(state.pending.get().empty());
    }
}
