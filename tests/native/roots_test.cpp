// Granted folders: roots.json loading and saving, folders, forget_folder, pick_folder, the
// plugins folder, display forms and modification times.
#include "tools_fixture.hpp"

#include "native/roots.hpp"

#include <thread>

using namespace tools_test;
using namespace vesk::native;

namespace {

// Fixture for the granted folder list, which lives both in a Native and in appdata/roots.json.
// Tests write the file by hand to see what loading accepts, or call save_roots, pick_folder and
// forget_folder and compare the file's exact text. Because a Native reads the file once, a test
// that wants to see the file's later state through roots() makes a second Native with the same
// app_dir.
class Roots : public Tools {
  protected:
    void write_roots(const std::string& text) { tree.write("appdata/roots.json", text); }
    std::string roots_text() { return tree.read("appdata/roots.json"); }
};

// Gives the permission bits with set-id and sticky bits, following links; 0 also stands for a path
// that stat cannot reach.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST_F(Roots, NoFileGivesNoFoldersAndFoldersListsPluginsAndHome) {
    EnvVar home("HOME", "/home/someone");
    EXPECT_TRUE(roots(native).empty());
    Json f = folders(native);
    EXPECT_EQ(f.dump(), Json({{"roots", Json::array()},
                              {"plugins", tree.path("appdata/plugins")},
                              {"home", "/home/someone"}})
                            .dump());
    // Nothing in the test made this folder: asking for the list creates it.
    EXPECT_TRUE(fs::is_directory(tree.path("appdata/plugins")));
}

TEST_F(Roots, HomeIsEmptyWhenUnsetOrNotText) {
    {
        EnvVar home("HOME", nullptr);
        EXPECT_EQ(home_string(), "");
    }
    // The byte FF never occurs in UTF-8, so this value is set but is not text.
    EnvVar home("HOME", "/home/\xff");
    EXPECT_EQ(home_string(), "");
}

TEST_F(Roots, LoadKeepsFoldersPresentOrNotInFileOrderAsWritten) {
    tree.mkdir("b");
    tree.mkdir("a");
    tree.link(tree.path("a"), "link-to-a");
    tree.write("file", "");
    write_roots(" [ \"" + tree.path("b") + "\" ,\n\"" + tree.path("gone") + "\", \"" +
                tree.path("file") + "\", \"" + tree.path("link-to-a") + "\", \"" + tree.path("b") +
                "/\" ] \n");
    auto list = roots(native);
    // Only the regular file is dropped. The missing folder stays, the link is not resolved to "a",
    // and "b/" is kept beside "b" because loading does not merge different spellings of one
    // folder.
    EXPECT_EQ(list, (std::vector<std::string>{tree.path("b"), tree.path("gone"),
                                              tree.path("link-to-a"), tree.path("b") + "/"}));
}

TEST_F(Roots, FileIsReadOnceARun) {
    tree.mkdir("a");
    write_roots("[\"" + tree.path("a") + "\"]");
    EXPECT_EQ(roots(native).size(), 1u);
    // The list now comes from memory, so neither this rewrite nor the removal of the folder below
    // changes the answer.
    write_roots("[]");
    EXPECT_EQ(roots(native).size(), 1u);
    fs::remove_all(tree.path("a"));
    EXPECT_EQ(roots(native).size(), 1u)
        << "a folder that disappears stays listed until the next start";
}

TEST_F(Roots, DamagedFileGivesNoFolders) {
    tree.mkdir("a");
    std::string a = "\"" + tree.path("a") + "\"";
    // One fault discards the whole list. Folder "a" exists and is named in most of these texts, so
    // a reader that kept the good entries, or allowed a byte order mark, a trailing comma or a
    // comment, would return one folder instead of none.
    for (const std::string& text : std::vector<std::string>{
             "{\"a\":" + a + "}", "[" + a + ",1]", "[" + a + "] x", "[" + a + "]]",
             "\xEF\xBB\xBF[" + a + "]", "[" + a + ", \"\xff\"]", "", "null", "[" + a + ",]",
             "[" + a + "] // note"}) {
        // A new Native for each text, since the first answer would otherwise be remembered for the
        // rest.
        vesk::Native fresh;
        fresh.app_dir = native.app_dir;
        write_roots(text);
        EXPECT_TRUE(roots(fresh).empty()) << text;
    }
}

TEST_F(Roots, SaveWritesCompactDisplayFormsAndKeepsTheFileMode) {
    tree.mkdir("a");
    save_roots(native, {tree.path("a")});
    EXPECT_EQ(roots_text(), "[\"" + tree.path("a") + "\"]");
    // An unusual mode, so that a replacement file created with default permissions would show in
    // the check below.
    chmod(tree.path("appdata/roots.json").c_str(), 0640);
    save_roots(native, {tree.path("a"), "/x/quote\"back\\slash",
                        "/bad\xff"
                        "byte",
                        "/ctl\x01"});
    // Quotes, backslashes and control characters are escaped as JSON; the byte FF is stored as
    // U+FFFD (EF BF BD), so the original bytes of such a path cannot be read back from the file.
    EXPECT_EQ(roots_text(), "[\"" + tree.path("a") +
                                "\",\"/x/quote\\\"back\\\\slash\",\"/bad\xEF\xBF\xBD"
                                "byte\",\"/ctl\\u0001\"]");
    EXPECT_EQ(mode_of(tree.path("appdata/roots.json")), 0640u);
    // Nothing is left beside it.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(tree.path("appdata")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"roots.json"});
}

TEST_F(Roots, SaveCreatesTheApplicationFolderAndTheCacheHoldsWithoutAFile) {
    native.app_dir = tree.path("deep/er/appdata");
    tree.mkdir("a");
    // Neither appdata nor its parents exist yet; saving has to create all of them.
    save_roots(native, {tree.path("a")});
    EXPECT_TRUE(fs::exists(tree.path("deep/er/appdata/roots.json")));

    vesk::Native bare; // no per-user application folder
    EXPECT_FALSE(roots_file(bare));
    // With no file to write to, the list still has to be held in this Native, where the next call
    // finds it.
    save_roots(bare, {tree.path("a")});
    EXPECT_EQ(roots(bare), std::vector<std::string>{tree.path("a")});
}

TEST_F(Roots, PluginsFolderIsPrivate) {
    std::string dir = plugins_dir(native);
    EXPECT_EQ(dir, tree.path("appdata/plugins"));
    // 022 is the write permission of group and others; the remaining bits are left open by this
    // check.
    EXPECT_EQ(mode_of(dir) & 022, 0u);
    chmod(dir.c_str(), 0777);
    EXPECT_EQ(plugins_dir(native), dir);
    EXPECT_EQ(mode_of(dir) & 022, 0u) << "a plugins folder that others may write is closed again";
}

TEST_F(Roots, WithoutAnApplicationFolderPluginsLiveInAPrivateTemporaryFolder) {
    EnvVar tmp("TMPDIR", tree.path("tmp").c_str());
    tree.mkdir("tmp");
    // World-writable with the sticky bit, the usual mode of a shared temporary folder.
    chmod(tree.path("tmp").c_str(), 01777);
    vesk::Native bare;
    std::string dir = plugins_dir(bare);
    std::string base = tree.path("tmp") + "/vesk-ai-" + std::to_string(geteuid());
    EXPECT_EQ(dir, base + "/plugins");
    struct stat st;
    // lstat does not follow links, so a link in place of the folder would show its own mode here
    // and not that of its target.
    ASSERT_EQ(lstat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(Roots, APlantedLinkInTheTemporaryFolderIsNotUsed) {
    EnvVar tmp("TMPDIR", tree.path("tmp").c_str());
    tree.mkdir("tmp");
    tree.mkdir("attacker");
    // The link takes the very name that the previous test expects, and points at an existing
    // folder.
    tree.link(tree.path("attacker"), "tmp/vesk-ai-" + std::to_string(geteuid()));
    vesk::Native bare;
    std::string dir = plugins_dir(bare);
    // The answer still lies in the temporary folder under the same prefix, but must resolve to
    // somewhere other than the link's target, where nothing may have been created either.
    EXPECT_EQ(dir.rfind(tree.path("tmp") + "/vesk-ai-", 0), 0u);
    EXPECT_NE(*canonical(dir), tree.path("attacker/plugins"));
    EXPECT_FALSE(fs::exists(tree.path("attacker/plugins")));
}

TEST_F(Roots, ForgetDropsEveryEqualEntryAndAlwaysRewrites) {
    grant({"a", "b"});
    // "a" is listed twice, so dropping just the first match would leave one behind.
    save_roots(native, {tree.path("a"), tree.path("b"), tree.path("a")});
    forget_folder(native, tree.path("a"));
    EXPECT_EQ(roots(native), std::vector<std::string>{tree.path("b")});
    EXPECT_EQ(roots_text(), "[\"" + tree.path("b") + "\"]");
    // Not granted: nothing dropped, the file rewritten with the list as loaded, a folder that is
    // not there now included.
    vesk::Native next;
    next.app_dir = native.app_dir;
    write_roots("[ \"" + tree.path("b") + "\", \"" + tree.path("gone") + "\" ]");
    forget_folder(next, "/not/granted");
    EXPECT_EQ(roots_text(), "[\"" + tree.path("b") + "\",\"" + tree.path("gone") + "\"]");
    // Equality is byte for byte on the display form: no resolution, no case folding.
    forget_folder(next, tree.path("b") + "/");
    forget_folder(next, tree.path("B"));
    // "b/" and "B" equal no stored entry, so both calls leave the two folders as they were.
    EXPECT_EQ(roots(next).size(), 2u);
}

TEST_F(Roots, PickAddsANewFolderInCanonicalForm) {
    tree.mkdir("real");
    tree.link(tree.path("real"), "via");
    // The path goes in through the link and comes out resolved; the same resolved form is
    // returned, listed and saved.
    Json picked = pick_folder(native, tree.path("via")).value();
    EXPECT_EQ(picked, tree.path("real"));
    EXPECT_EQ(roots(native), std::vector<std::string>{tree.path("real")});
    EXPECT_EQ(roots_text(), "[\"" + tree.path("real") + "\"]");
}

TEST_F(Roots, PickOfAGrantedFolderLeavesTheFileAlone) {
    tree.mkdir("a");
    // "a//" differs from "a" in bytes but is the same folder, so picking must compare resolved
    // paths, unlike forgetting. The odd spacing would vanish if the file were written again.
    std::string text = "[ \"" + tree.path("a") + "//\" ]";
    write_roots(text);
    EXPECT_EQ(pick_folder(native, tree.path("a")).value(), tree.path("a"));
    EXPECT_EQ(roots_text(), text);
    EXPECT_EQ(roots(native).size(), 1u);
}

TEST_F(Roots, PickGivesNullWhenCancelledOrUnusable) {
    // No choice, an empty path, a relative path and a missing folder are all answered with null
    // and not with an error, and none of them creates the file.
    EXPECT_TRUE(pick_folder(native, std::nullopt).value().is_null());
    EXPECT_TRUE(pick_folder(native, std::string()).value().is_null());
    EXPECT_TRUE(pick_folder(native, std::string("relative/dir")).value().is_null());
    EXPECT_TRUE(pick_folder(native, tree.path("missing")).value().is_null());
    EXPECT_TRUE(roots(native).empty());
    EXPECT_FALSE(fs::exists(tree.path("appdata/roots.json")));
}

TEST_F(Roots, AFolderNotThereKeepsItsGrantAndServesOnceBack) {
    tree.mkdir("a");
    tree.mkdir("b");
    write_roots("[\"" + tree.path("a") + "\",\"" + tree.path("disk") + "\"]");
    // Two refusals are told apart: a path under a granted folder that is missing names that
    // folder, while a path under no grant is reported as outside.
    EXPECT_EQ(allowed(native, tree.path("disk/x")).error, tree.path("disk") + kMissingFolder);
    EXPECT_EQ(allowed(native, tree.path("c")).error, tree.path("c") + kOutside);
    // Saving after a pick must write the missing folder back too, or its grant would be lost while
    // the disk is away.
    ASSERT_TRUE(pick_folder(native, tree.path("b")).is_ok());
    EXPECT_EQ(roots_text(), "[\"" + tree.path("a") + "\",\"" + tree.path("disk") + "\",\"" +
                                tree.path("b") + "\"]");
    // The disk is back: the next start serves it.
    tree.mkdir("disk");
    vesk::Native next;
    next.app_dir = native.app_dir;
    EXPECT_TRUE(allowed(next, tree.path("disk/x")).ok());
}

TEST_F(Roots, AFailedSaveIsAnsweredAndGrantsNothing) {
    tree.mkdir("a");
    tree.write("not-a-folder", "");
    // The application folder is a regular file, so nothing can be created below it and the save
    // fails with ENOTDIR, error 20.
    native.app_dir = tree.path("not-a-folder");
    auto picked = pick_folder(native, tree.path("a"));
    ASSERT_FALSE(picked.is_ok());
    EXPECT_EQ(picked.error(), std::string(kSaveFailed) + "Not a directory (os error 20)");
    EXPECT_TRUE(roots(native).empty());
    EXPECT_FALSE(allowed(native, tree.path("a")).ok());
    // Nothing is granted, yet the call fails as well, because forgetting writes the file even when
    // it drops no entry.
    EXPECT_EQ(forget_folder(native, tree.path("a")), picked.error());
}

TEST_F(Roots, ConcurrentUpdatesDoNotUndoEachOther) {
    std::vector<std::string> dirs;
    for (int i = 0; i < 24; ++i) {
        tree.mkdir("d" + std::to_string(i));
        dirs.push_back(tree.path("d" + std::to_string(i)));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes t, t + 4, t + 8 and so on, six folders each with no overlap. All
            // share one Native, so reading the list, adding to it and saving must happen as one
            // step; otherwise a thread would save a list that lacks another's folder.
            for (int i = t; i < 24; i += 4)
                pick_folder(native, dirs[i]);
        });
    for (auto& t : threads)
        t.join();
    auto list = roots(native);
    // The threads add in no fixed order, so both sides are sorted before comparing.
    std::sort(list.begin(), list.end());
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(list, dirs);
    // The second Native checks that the file, and not just the list in memory, has all 24.
    vesk::Native reread;
    reread.app_dir = native.app_dir;
    EXPECT_EQ(roots(reread).size(), 24u);
}

TEST(DisplayForm, InvalidSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(shown("/plain/path"), "/plain/path");
    EXPECT_EQ(shown("/a\xff"
                    "b"),
              "/a\xEF\xBF\xBD"
              "b");
    // One replacement for the start of a three-byte sequence cut short.
    EXPECT_EQ(shown("/a\xE2\x82/b"), "/a\xEF\xBF\xBD/b");
    EXPECT_EQ(shown("\\\\?\\C:\\x"), "C:\\x");
    EXPECT_EQ(shown("/\xC3\xA9t\xC3\xA9"), "/\xC3\xA9t\xC3\xA9");
}

TEST(ModificationTime, MillisecondsSinceTheEpoch) {
    struct stat st {};
    st.st_mtim.tv_sec = 1;
    st.st_mtim.tv_nsec = 999999999;
    // 1 s gives 1000 and 999999999 ns gives 999: the fraction is cut off, not rounded up to 2000.
    // In the next case 123456 ns is less than a millisecond and adds nothing.
    EXPECT_EQ(mtime_ms(st), 1999u);
    st.st_mtim.tv_sec = 1700000000;
    st.st_mtim.tv_nsec = 123456;
    EXPECT_EQ(mtime_ms(st), 1700000000000u);
    st.st_mtim.tv_sec = -5;
    // A time before the epoch has no unsigned value and becomes 0, as does a nanosecond field of a
    // full second below.
    EXPECT_EQ(mtime_ms(st), 0u);
    st.st_mtim.tv_sec = 5;
    st.st_mtim.tv_nsec = 1000000000;
    EXPECT_EQ(mtime_ms(st), 0u);
}
