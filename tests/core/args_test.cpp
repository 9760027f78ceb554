/*
 * Checks how command arguments are read from a JSON object. Args holds the command name and the
 * object; each accessor takes a key and either converts the value or throws ArgError, whose
 * message names both key and command. The opt_ accessors return an empty optional for an absent
 * value but still throw for a wrong type.
 */
#include "core/args.hpp"

#include <gtest/gtest.h>

using namespace vesk;

TEST(Args, UnsignedWidthsAcceptWholeValuesInRangeOnly) {
    struct Case {
        Json value;
        bool u16, u32, u64;
    };
    // The limits sit on both sides of each width: 65535 fits u16 and 65536 does not, 4294967295
    // fits u32 and 4294967296 needs u64. A float passes if it has no fraction, so 3.0 is read and
    // 3.5 is not.
    const Case cases[] = {
        {0, true, true, true},
        {65535, true, true, true},
        {65536, false, true, true},
        {4294967295ull, false, true, true},
        {4294967296ull, false, false, true},
        {-1, false, false, false},
        {3.0, true, true, true},
        {3.5, false, false, false},
        {"3", false, false, false},
        {true, false, false, false},
    };
    for (const auto& c : cases) {
        Json obj{{"n", c.value}};
        Args a("cmd", obj);
        EXPECT_EQ(c.u16, [&] {
            try {
                a.u16("n");
                return true;
            } catch (const ArgError&) {
                return false;
            }
        }()) << c.value;
        EXPECT_EQ(c.u32, [&] {
            try {
                a.u32("n");
                return true;
            } catch (const ArgError&) {
                return false;
            }
        }()) << c.value;
        EXPECT_EQ(c.u64, [&] {
            try {
                a.u64("n");
                return true;
            } catch (const ArgError&) {
                return false;
            }
        }()) << c.value;
    }
}

TEST(Args, OptionalTreatsNullAndMissingAsAbsentButRejectsWrongTypes) {
    Json obj{{"max", nullptr}, {"cwd", "/tmp"}, {"env", {{"A", "1"}}}, {"bad", {{"A", 1}}}};
    Args a("fs_read", obj);
    EXPECT_FALSE(a.opt_usize("max"));
    EXPECT_FALSE(a.opt_usize("missing"));
    EXPECT_EQ(*a.opt_text("cwd"), "/tmp");
    EXPECT_EQ(a.opt_text_map("env")->at("A"), "1");
    EXPECT_THROW(a.opt_text_map("bad"), ArgError);
    // The same null that opt_usize takes as absent is an error for a required key.
    EXPECT_THROW(a.text("max"), ArgError);
    try {
        a.texts("args");
        FAIL();
    } catch (const ArgError& e) {
        EXPECT_STREQ(
            e.what(),
            "invalid args `args` for command `fs_read`: command fs_read missing required key args");
    }
}
