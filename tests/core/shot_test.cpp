/*
 * Checks small rules around a screen shot without taking one: reading the options, finding a
 * repeated key, choosing the size and the point, shaping the answer, and reading the smoke switch.
 * The options reader gets parsed JSON, where an object holds a key once, so repetition has to be
 * looked for in the raw request text by a separate function.
 */
#include "core/repeated_key.hpp"
#include "core/shot_rules.hpp"
#include "core/smoke_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk;

TEST(CaptureOpts, ReaderTable) {
    struct Case {
        const char* opts;
        std::optional<bool> hide; // nothing: refused
    };
    // Options come as an object, as a list with at most one boolean, or as null. A missing
    // hideWindow means false, but one that is present must be a real boolean: null, 1 and "true"
    // are refused. Unknown keys are ignored.
    const Case cases[] = {
        {"null", false},
        {"{}", false},
        {R"({"hideWindow":true})", true},
        {R"({"hideWindow":false})", false},
        {R"({"hideWindow":true,"other":[1,{"x":2}]})", true},
        {R"({"other":"x"})", false},
        {R"({"hideWindow":null})", std::nullopt},
        {R"({"hideWindow":"true"})", std::nullopt},
        {R"({"hideWindow":1})", std::nullopt},
        {"[]", false},
        {"[true]", true},
        {"[false]", false},
        {"[true,false]", std::nullopt},
        {"[1]", std::nullopt},
        {R"("hideWindow")", std::nullopt},
        {"1", std::nullopt},
        {"true", std::nullopt},
    };
    for (const Case& c : cases) {
        // The answer is either the boolean or a text saying why it was refused, and that text must
        // not be empty.
        auto read = read_capture_opts(Json::parse(c.opts));
        if (c.hide) {
            ASSERT_TRUE(std::holds_alternative<bool>(read)) << c.opts;
            EXPECT_EQ(std::get<bool>(read), *c.hide) << c.opts;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.opts;
            EXPECT_FALSE(std::get<std::string>(read).empty()) << c.opts;
        }
    }
}

TEST(CaptureOpts, RepeatedKeysAreFoundInTheRequestText) {
    EXPECT_EQ(
        repeated_key(R"({"cmd":"capture","args":{"opts":{"hideWindow":true,"hideWindow":false}}})"),
        "hideWindow");
    EXPECT_EQ(repeated_key(R"({"a":1,"a":2})"), "a");
    // The same key in sibling or nested objects is no repetition.
    EXPECT_FALSE(repeated_key(
        R"({"opts":{"hideWindow":true},"x":{"hideWindow":true,"y":{"hideWindow":1}}})"));
    EXPECT_FALSE(repeated_key(R"([{"a":1},{"a":1}])"));
    EXPECT_FALSE(repeated_key("not json"));
}

TEST(ShotSize, LongerSideAtMost1600) {
    struct Case {
        int w, h;
        Size want;
    };
    // The shorter side is scaled alike and rounded to the nearest: 1001 × 1600 / 3000 is 533.9, so
    // 534. For 100000 by 3 it would be 0.05, which is raised to 1 so that no side vanishes.
    // Smaller pictures are not enlarged.
    const Case cases[] = {
        {2880, 1800, {1600, 1000}}, {1440, 900, {1440, 900}},  {1600, 2560, {1000, 1600}},
        {1600, 900, {1600, 900}},   {1601, 1, {1600, 1}},      {3840, 2160, {1600, 900}},
        {5120, 1440, {1600, 450}},  {3000, 1001, {1600, 534}}, {100000, 3, {1600, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shot_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(ShotPoint, ScaleOfTheMonitorUnderThePointerElseThePrimary) {
    const std::vector<Monitor> two = {{0, 0, 1920, 1080, 1}, {1920, 0, 3840, 2160, 2}};
    // 3001 lies on the second monitor, which begins at 1920 and has scale 2: 3001 / 2 is 1500.5,
    // cut to 1500.
    EXPECT_EQ(shot_point(two, 1.0, 3001, 1001).x, 1500);
    EXPECT_EQ(shot_point(two, 1.0, 3001, 1001).y, 500);
    EXPECT_EQ(shot_point(two, 1.0, 100.9, 5.5).x, 100); // cut toward zero
    // Off every monitor: the primary's scale, else 1.
    EXPECT_EQ(shot_point(two, 2.0, 9000, 10).x, 4500);
    EXPECT_EQ(shot_point(two, std::nullopt, 9000, 10).x, 9000);
    EXPECT_EQ(shot_point({}, std::nullopt, -7.9, 0).x, -7);
    // Converting NaN or a double beyond the range of int is undefined in C++, so these need values
    // of their own: 0 for NaN, the largest int for 1e20.
    EXPECT_EQ(shot_point({}, std::nullopt, std::nan(""), 1e20).x, 0);
    EXPECT_EQ(shot_point({}, std::nullopt, std::nan(""), 1e20).y, std::numeric_limits<int>::max());
}

TEST(ShotResult, OneKeyAndNeverAnEmptyError) {
    EXPECT_EQ(shot_ok("data:image/jpeg;base64,AA==").dump(),
              R"({"dataUrl":"data:image/jpeg;base64,AA=="})");
    EXPECT_EQ(shot_error("no screen").dump(), R"({"error":"no screen"})");
    // A blank reason is replaced, so the error key still carries a readable text.
    EXPECT_EQ(shot_error("").dump(), R"({"error":"empty"})");
}

TEST(Smoke, OnlyTheSingleCharacterOne) {
    EXPECT_TRUE(smoke_value_on("1"));
    for (const char* v : {"", "0", "true", "01", "1 ", " 1", "\xff"})
        EXPECT_FALSE(smoke_value_on(v)) << v;
    // A null pointer, which getenv gives for an unset variable, counts as off.
    EXPECT_FALSE(smoke_value_on(nullptr));
    EXPECT_EQ(smoke_line(true), "VESKAI_SMOKE OK UI loaded, quick entry opened\n");
    EXPECT_EQ(smoke_line(false), "VESKAI_SMOKE FAIL quick entry did not open\n");
}
