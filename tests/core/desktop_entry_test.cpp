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

TEST(DesktopEntry, TheLinkHandlerEntryIsKnownAgainForAnyProgramAndOnlyAsWritten) {
    for (const char* exe : {"/usr/bin/vesk-ai", "/home/a b/it's \"here\"/100%/vesk-ai"})
        EXPECT_TRUE(is_scheme_handler_entry(scheme_handler_entry("vesk AI", exe, "veskai"),
                                            "vesk AI", "veskai"))
            << exe;
    const std::string entry = scheme_handler_entry("vesk AI", "/usr/bin/vesk-ai", "veskai");
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = entry;
        return text.replace(text.find(from), from.size(), to);
    };
    for (const std::string& text :
         {std::string(), edited("NoDisplay=true", "NoDisplay=false"),
          edited("Name=vesk AI", "Name=Mine"), edited("\"/usr/bin/vesk-ai\"", "mine"),
          edited("\"/usr/bin/vesk-ai\"", "\"a\"\nX=\"b\""), entry + "Icon=mine\n",
          "# mine\n" + entry})
        EXPECT_FALSE(is_scheme_handler_entry(text, "vesk AI", "veskai")) << text;
    EXPECT_FALSE(is_scheme_handler_entry(entry, "vesk AI", "other"));
}

} // namespace
} // namespace vesk
