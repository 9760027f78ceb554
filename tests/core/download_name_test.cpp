// Download names: the suggested name made a plain file name, the numbered forms, and a save that
// never takes a name already in the folder.
#include "core/download_name.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vesk {
namespace {

TEST(DownloadName, PlainNamesAndNumberedForms) {
    // Only the part after the last slash or backslash counts; tabs are dropped and outer spaces
    // trimmed. If nothing usable is left, as with "dir/" or "..", the name is "download".
    const std::pair<const char*, const char*> names[] = {
        {"saved.html", "saved.html"},
        {"../../.bashrc", ".bashrc"},
        {"a/b\\c.txt", "c.txt"},
        {"  x\ty.md ", "xy.md"},
        {"", "download"},
        {"..", "download"},
        {"dir/", "download"},
    };
    for (auto [given, want] : names)
        EXPECT_EQ(download_file_name(given), want) << given;

    // The number goes before the last dot, and 0 leaves the name alone. A dot at the very start
    // does not begin an extension.
    const std::tuple<const char*, int, const char*> numbered[] = {
        {"saved.html", 0, "saved.html"}, {"saved.html", 1, "saved (1).html"},
        {"a.tar.gz", 2, "a.tar (2).gz"}, {".profile", 1, ".profile (1)"},
        {"README", 3, "README (3)"},
    };
    for (auto [name, n, want] : numbered)
        EXPECT_EQ(numbered_name(name, n), want) << name << n;
}

TEST(DownloadName, ReservingNeverTakesAnExistingName) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-dl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    std::filesystem::path dir = tmpl;
    std::ofstream(dir / "saved.html") << "mine";
    // The link points at nothing, so a check that follows links would call this name free although
    // it is taken.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "saved (1).html");

    auto first = reserve_download(dir, "saved.html");
    // Gets (3) because the first call already created its file, which is what holds the name.
    auto second = reserve_download(dir, "saved.html");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), "saved (2).html");
    EXPECT_EQ(second->filename(), "saved (3).html");
    std::stringstream kept;
    kept << std::ifstream(dir / "saved.html").rdbuf();
    EXPECT_EQ(kept.str(), "mine");
    // Would exist if a reservation had written through the link.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_FALSE(reserve_download(dir / "missing", "x"));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vesk
