#include "core/form.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The query of a sign-in link: state and token must come back exactly as the service sent them.
TEST(Form, DecodesTheQueryOfASignInLink) {
    auto f = parse_form("state=ab12&it=a%2Bb+c%3D%3D&&empty=&flag&bad=%zz%4");
    EXPECT_EQ(f["state"], "ab12");
    EXPECT_EQ(f["it"], "a+b c==");
    EXPECT_EQ(f["empty"], "");
    EXPECT_EQ(f["flag"], "");
    EXPECT_EQ(f["bad"], "%zz%4");
    EXPECT_EQ(f.size(), 5u);
    EXPECT_EQ(parse_form("it=%E2%9C%93")["it"], "\xE2\x9C\x93");
}

} // namespace
} // namespace vesk
