// The path gate on temporary trees: refusals, missing tails, sibling prefixes, links both ways,
// dangling links, deleted folders, the plugins folder and the entry form.
#include "tools_fixture.hpp"

#include "native/roots.hpp"

using namespace tools_test;
using namespace vesk::native;

namespace {

// Every test starts with one grant, the folder code in the temporary tree. Results are compared as
// exact strings with names built from tree.path, so that must itself be a resolved path, free of
// links, or correct answers would not match.
class Gate : public Tools {
  protected:
    Gate() { grant({"code"}); }
    std::string code(const std::string& rel = "") {
        return rel.empty() ? tree.path("code") : tree.path("code/" + rel);
    }
    // An outside refusal is the text exactly as sent followed by kOutside, so tests must pass the
    // same spelling here that they gave to the gate.
    std::string refusal(const std::string& text) { return text + kOutside; }
};

} // namespace

TEST_F(Gate, RefusesWhatIsNotAbsolute) {
    // A tilde is not expanded and a leading space is not trimmed: " /x" counts as relative because
    // its first character is not a slash.
    for (const char* text : {"", "notes/a.txt", "~/a.txt", ".", " /x"}) {
        auto g = allowed(native, text);
        EXPECT_EQ(g.error, kNotAbsolute) << text;
    }
}

TEST_F(Gate, RefusesDotDotEvenWhenItWouldStayInside) {
    tree.mkdir("code/sub");
    // The folder sub exists, so this would resolve to code/x, inside the grant. It is refused on
    // its text alone, before any such result counts.
    EXPECT_EQ(allowed(native, code("sub/../x")).error, kDotDot);
    EXPECT_EQ(allowed(native, code("..")).error, kDotDot);
    EXPECT_EQ(allowed(native, "/../" + code()).error, kDotDot);
    // Only a whole component equal to two dots is refused. Names that merely contain or begin with
    // dots are ordinary file names.
    auto dots = allowed(native, code("a..b"));
    ASSERT_TRUE(dots.ok()) << dots.error;
    EXPECT_EQ(dots.path, code("a..b"));
    EXPECT_TRUE(allowed(native, code("...")).ok());
    EXPECT_TRUE(allowed(native, code("..hidden")).ok());
}

TEST_F(Gate, MissingTailIsAppendedToTheResolvedFolder) {
    auto g = allowed(native, code("new/deeper/file.txt"));
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.path, code("new/deeper/file.txt"));
    EXPECT_EQ(g.root, code());
    EXPECT_EQ(g.rel, "new/deeper/file.txt");
}

TEST_F(Gate, RepeatedSeparatorsAndDotsAreNormal) {
    tree.mkdir("code/a/b");
    // The text sent has a doubled slash at the front and in the middle, a single-dot component and
    // a trailing slash. All of them vanish from both path and rel.
    auto g = allowed(native, "/" + code("a//./b/"));
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.path, code("a/b"));
    EXPECT_EQ(g.rel, "a/b");
}

TEST_F(Gate, TheFolderItselfIsInsideAndASiblingPrefixIsNot) {
    auto self = allowed(native, code());
    ASSERT_TRUE(self.ok());
    EXPECT_EQ(self.rel, "");
    tree.mkdir("code2");
    // The sibling's path starts with the same characters as code, so a plain string prefix test
    // would let it in. The match has to end at a component boundary.
    std::string sibling = tree.path("code2/x");
    EXPECT_EQ(allowed(native, sibling).error, refusal(sibling));
    std::string prefix = tree.path("co");
    EXPECT_EQ(allowed(native, prefix).error, refusal(prefix));
}

TEST_F(Gate, LinkFromOutsideIntoAGrantedFolderIsInside) {
    tree.write("code/f.txt", "x");
    tree.link(code(), "elsewhere/to-code");
    auto g = allowed(native, tree.path("elsewhere/to-code/f.txt"));
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.path, code("f.txt"));
}

TEST_F(Gate, LinkInsideThatPointsOutsideMakesPathsThroughItOutside) {
    tree.write("secret/key", "k");
    tree.link(tree.path("secret"), "code/out");
    // A relative target is read from the link's own folder, so this one leads from code up to the
    // sibling secret.
    tree.link("../secret/key", "code/key-link");
    std::string through = code("out/key");
    EXPECT_EQ(allowed(native, through).error, refusal(through));
    // new-file does not exist, but out does and resolves to secret. The missing tail is added
    // after that step, which puts the result outside.
    EXPECT_EQ(allowed(native, code("out/new-file")).error, refusal(code("out/new-file")));
    EXPECT_EQ(allowed(native, code("key-link")).error, refusal(code("key-link")));
}

TEST_F(Gate, DanglingLinkInsideStaysInsideAsItsOwnName) {
    tree.link("/nonexistent-vesk-target/abc", "code/dangling");
    auto g = allowed(native, code("dangling"));
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.path, code("dangling"));
    EXPECT_EQ(g.rel, "dangling");
}

TEST_F(Gate, DeletedGrantedFolderGrantsNothing) {
    tree.mkdir("code/sub");
    fs::remove_all(code());
    std::string path = code("sub/x");
    // The error names the granted folder that has gone, not the path that was asked for.
    EXPECT_EQ(allowed(native, path).error, code() + kMissingFolder);
    // It keeps its grant, and is listed.
    EXPECT_EQ(folders(native)["roots"], Json::array({code()}));
}

TEST_F(Gate, PluginsFolderIsReachableWithoutGrants) {
    // Saving an empty list replaces the grant made by the constructor, so only the plugins folder
    // can let the path through.
    save_roots(native, {});
    std::string plugins = plugins_dir(native);
    auto g = allowed(native, plugins + "/my-plugin/plugin.json");
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.root, *canonical(plugins));
    EXPECT_EQ(g.rel, "my-plugin/plugin.json");
}

TEST_F(Gate, RootIsAcceptedOnlyWhenGranted) {
    EXPECT_EQ(allowed(native, "/").error, refusal("/"));
    save_roots(native, {"/"});
    auto g = allowed(native, "/");
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.path, "/");
    auto deep = allowed(native, code("x"));
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(deep.root, "/");
    // The root "/" already ends in a separator, so rel loses just that one character:
    // /tmp/t/code/x would give tmp/t/code/x.
    EXPECT_EQ(deep.rel, code("x").substr(1));
}

TEST_F(Gate, RefusalQuotesThePathAsSent) {
    tree.mkdir("other");
    tree.link(tree.path("other"), "alias");
    // Resolved, this would be other/x/y. The refusal keeps the link name, the doubled slash and
    // the dot.
    std::string sent = tree.path("alias//x/./y");
    EXPECT_EQ(allowed(native, sent).error, refusal(sent));
}

TEST_F(Gate, GrantedFolderReachedThroughALinkInTheGrantIsResolved) {
    // A grant written in roots.json through a link: containment compares resolved forms.
    tree.mkdir("real");
    tree.link(tree.path("real"), "via");
    save_roots(native, {tree.path("via")});
    auto g = allowed(native, tree.path("real/a.txt"));
    ASSERT_TRUE(g.ok()) << g.error;
    EXPECT_EQ(g.root, tree.path("real"));
}

TEST_F(Gate, NestedGrantsUseTheFirstInListOrder) {
    // Both grants contain code/inner/x. The earlier one wins even though the later is the closer
    // match, so rel is inner/x and not x.
    grant({"code", "code/inner"});
    auto g = allowed(native, code("inner/x"));
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.root, code());
    EXPECT_EQ(g.rel, "inner/x");
}

TEST_F(Gate, EntryFormKeepsTheLastNameUnresolved) {
    tree.write("code/target.txt", "t");
    tree.link("target.txt", "code/lnk");
    tree.write("secret/s.txt", "s");
    tree.link(tree.path("secret/s.txt"), "code/to-secret");
    // The ordinary form follows the link to its target, while the entry form below answers with
    // the link's own name.
    EXPECT_EQ(allowed(native, code("lnk")).path, code("target.txt"));
    auto e = allowed_entry(native, code("lnk"));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.path, code("lnk"));
    EXPECT_EQ(e.rel, "lnk");
    // The link itself lies inside, wherever it points.
    auto out = allowed_entry(native, code("to-secret"));
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.rel, "to-secret");
    // Its folder is still resolved: a name below a link to outside is outside.
    tree.link(tree.path("secret"), "code/sdir");
    EXPECT_EQ(allowed_entry(native, code("sdir/s.txt")).error, refusal(code("sdir/s.txt")));
    EXPECT_EQ(allowed_entry(native, code("x/../y")).error, kDotDot);
    EXPECT_EQ(allowed_entry(native, "rel").error, kNotAbsolute);
}
