/*
 * Checks the text of the desktop entry files for autostart and for link handling, and the
 * functions that read such text back. The writers share the quoting of the program path on the
 * Exec line. desktop_entry_hidden looks for the key that switches an entry off, and
 * is_scheme_handler_entry tells whether a text is exactly what scheme_handler_entry would write,
 * whatever the program path.
 */
#include "core/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(DesktopEntry, EntriesHoldTheirKeysInOrder) {
    EXPECT_EQ(autostart_entry("vesk AI", "/usr/bin/vesk-ai", "--hidden"),
              "[Desktop Entry]\nType=Application\nName=vesk AI\nExec=\"/usr/bin/vesk-ai\" "
              "--hidden\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(scheme_handler_entry("vesk AI", "/usr/bin/vesk-ai", "vesk"),
              "[Desktop Entry]\nType=Application\nName=vesk AI\nExec=\"/usr/bin/vesk-ai\" "
              "%u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/vesk;\n");
}

TEST(DesktopEntry, ExecArgumentSurvivesUnusualFolderNames) {
    struct Case {
        const char* path;
        const char* want; // as the Exec line of the file holds it
    };
    // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar, backtick or
    // backslash, then the file format doubles each backslash: one backslash becomes two, then
    // four. A percent sign is doubled because it starts a field code such as %u, and a newline
    // becomes \n so that the value stays on one line.
    const Case cases[] = {
        {"/usr/bin/vesk-ai", R"("/usr/bin/vesk-ai")"},
        {"/home/a b/vesk-ai", R"("/home/a b/vesk-ai")"},
        {"/opt/it's/vesk-ai", R"("/opt/it's/vesk-ai")"},
        {"/opt/\"q\"/$HOME/`x`", R"("/opt/\\"q\\"/\\$HOME/\\`x\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%/vesk-ai", R"("/opt/100%%/vesk-ai")"},
        {"/opt/line\nend", R"("/opt/line\nend")"},
    };
    for (const auto& c : cases) {
        std::string entry = scheme_handler_entry("vesk AI", c.path, "vesk");
        // The newline before Exec and the %u after it pin the whole line, so extra text on either
        // side fails.
        EXPECT_NE(entry.find("\nExec=" + std::string(c.want) + " %u\n"), std::string::npos)
            << c.path << "\n"
            << entry;
    }
}

TEST(DesktopEntry, HiddenIsReadBack) {
    const std::string entry = autostart_entry("vesk AI", "/usr/bin/vesk-ai", "--hidden");
    EXPECT_FALSE(desktop_entry_hidden(entry));
    EXPECT_TRUE(desktop_entry_hidden(entry + "Hidden=true\n"));
    EXPECT_FALSE(desktop_entry_hidden(entry + "Hidden=false\n"));
}

TEST(DesktopEntry, TheLinkHandlerEntryIsKnownAgainForAnyProgramAndOnlyAsWritten) {
    for (const char* exe : {"/usr/bin/vesk-ai", "/home/a b/it's \"here\"/100%/vesk-ai"})
        EXPECT_TRUE(is_scheme_handler_entry(scheme_handler_entry("vesk AI", exe, "veskai"),
                                            "vesk AI", "veskai"))
            << exe;
    const std::string entry = scheme_handler_entry("vesk AI", "/usr/bin/vesk-ai", "veskai");
    // Each edit starts from the untouched entry. The text in from must occur in it, or replace
    // throws.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = entry;
        return text.replace(text.find(from), from.size(), to);
    };
    // One changed value, an added key or a leading comment is enough to lose recognition. The case
    // with X= starts and ends with a quote but spans two lines, so checking the outer quotes alone
    // would accept it.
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
