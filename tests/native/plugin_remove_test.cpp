// Removing an installed plugin's folder.
#include "proc_fixture.hpp"

#include "native/plugin_remove.hpp"

#include <fstream>

using namespace proc_test;
namespace fs = std::filesystem;

namespace {

// Deletes plugin folders through the plugin_remove command and checks both what is gone and what
// must remain. Each test builds its own tree below the fixture's temporary folder, calls the
// command, and looks at the disk straight away, since the answer comes after the work is done. The
// names are tried first, then full folders, links, plain files and missing folders.
class PluginRemove : public ProcTest {
  protected:
    // Worked out on each call, because `app_dir` is not set until SetUp() has run.
    fs::path plugins() { return native.app_dir / "plugins"; }
    void SetUp() override {
        // The base comes first: it sets `app_dir`, without which the next line would create
        // "plugins" in the current folder.
        ProcTest::SetUp();
        fs::create_directories(plugins());
    }
};

// The temporary stream closes at the end of its statement, so the text is on disk when this
// returns.
void touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

} // namespace

TEST_F(PluginRemove, NameTable) {
    // The names "", "." and ".." would lead to the plugins folder itself or its parent. A dot is
    // refused just at the front, so "a..b" passes, and letters outside ASCII are refused too.
    struct Row {
        const char* name;
        bool ok;
    } rows[] = {
        {"", false},      {".", false},     {"..", false},       {".hidden", false},
        {"a/b", false},   {"../x", false},  {"a b", false},      {"caf\xC3\xA9", false},
        {"x\n", false},   {"a\\b", false},  {"a:b", false},      {"a*", false},
        {"a", true},      {"-lead", true},  {"my-plugin", true}, {"under_score", true},
        {"v1.2.3", true}, {"@scope", true}, {"a..b", true},      {"AZaz09-_.@", true},
    };
    for (auto& row : rows) {
        EXPECT_EQ(vesk::plugin_name_ok(row.name), row.ok) << '"' << row.name << '"';
        // The command is tried with the same row, to show that it applies the check and does so
        // before looking at the disk.
        auto r = call("plugin_remove", {{"name", row.name}});
        if (row.ok) {
            // A name whose folder does not exist answers null.
            ASSERT_TRUE(r.is_ok()) << row.name;
            EXPECT_TRUE(r.value().is_null());
        } else {
            ASSERT_FALSE(r.is_ok()) << row.name;
            EXPECT_EQ(r.error(), "bad plugin name");
        }
    }
    // Nothing outside the plugins folder was touched by the bad names.
    EXPECT_TRUE(fs::exists(plugins()));
}

TEST_F(PluginRemove, RemovesTheFolderWithAllItsContents) {
    touch(plugins() / "demo" / "plugin.json");
    touch(plugins() / "demo" / "sub" / "deep" / "file.txt");
    fs::create_directories(plugins() / "demo" / "empty");
    // A folder large enough that its listing takes several reads while it shrinks.
    for (int i = 0; i < 1500; ++i)
        touch(plugins() / "demo" / "node_modules" / ("f" + std::to_string(i)));
    // A neighbour that has to outlast the removal.
    touch(plugins() / "other" / "keep.txt");
    EXPECT_TRUE(ok("plugin_remove", {{"name", "demo"}}).is_null());
    EXPECT_FALSE(fs::exists(plugins() / "demo"));
    EXPECT_TRUE(fs::exists(plugins() / "other" / "keep.txt"));
}

TEST_F(PluginRemove, ALinkToAnOutsideFolderIsRemovedAndItsTargetKept) {
    fs::path outside = tmp / "outside";
    touch(outside / "precious.txt", "keep me");
    fs::create_directory_symlink(outside, plugins() / "linked");
    EXPECT_TRUE(ok("plugin_remove", {{"name", "linked"}}).is_null());
    // symlink_status() looks at the link and not at its target, so a link left behind would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(plugins() / "linked")));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));

    // Links inside a plugin's folder are removed themselves too, never followed.
    touch(plugins() / "inner" / "a.txt");
    // One link to a folder and one to a file, as a recursive removal could go wrong on either: by
    // descending into the first or by emptying the second.
    fs::create_directory_symlink(outside, plugins() / "inner" / "to-outside");
    fs::create_symlink(outside / "precious.txt", plugins() / "inner" / "to-file");
    EXPECT_TRUE(ok("plugin_remove", {{"name", "inner"}}).is_null());
    EXPECT_FALSE(fs::exists(plugins() / "inner"));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    // The text is read back because an emptied file would still exist.
    std::ifstream in(outside / "precious.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(PluginRemove, APlainFileIsAnErrorAndADanglingLinkIsNothing) {
    touch(plugins() / "file");
    // The name is valid, so the error comes from the system and not from the name check, and the
    // file stays where it is.
    EXPECT_EQ(error("plugin_remove", {{"name", "file"}}), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(plugins() / "file"));

    // The target was not created, so following the link finds nothing, and the answer is the same
    // null as for a missing folder.
    fs::create_directory_symlink(tmp / "gone", plugins() / "dangling");
    EXPECT_TRUE(ok("plugin_remove", {{"name", "dangling"}}).is_null());
}

TEST_F(PluginRemove, NoPluginsFolderIsNoError) {
    // Takes away what SetUp() made: a missing parent counts like a missing plugin.
    fs::remove_all(plugins());
    EXPECT_TRUE(ok("plugin_remove", {{"name", "anything"}}).is_null());
}
