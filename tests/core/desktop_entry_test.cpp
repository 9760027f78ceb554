#include "core/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(DesktopEntry, ExecArgumentSurvivesUnusualFolderNames) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"/usr/bin/vesk-ai", R"("/usr/bin/vesk-ai")"},
        {"/home/a b/vesk-ai", R"("/home/a b/vesk-ai")"},
        {"/opt/it's/vesk-ai", R"("/opt/it's/vesk-ai")"},
        {"/opt/\"q\"/$HOME/`x`", R"("/opt/\\"q\\"/\\$HOME/\\`x\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%/vesk-ai", R"("/opt/100%%/vesk-ai")"},
        {"/opt/line\nend", R"("/opt/line\nend")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_arg(c.path), c.want) << c.path;
}

} // namespace
} // namespace vesk
