// The walk, fs_find and fs_search on temporary trees: patterns, skipped folders, links, depth,
// limits, line rules, and the parallel search answering exactly like a sequential one.
#include "tools_fixture.hpp"

#include "native/roots.hpp"
#include "native/unicode.hpp"
#include "native/walk.hpp"

#include <random>

using namespace tools_test;
using namespace vesk::native;

namespace {

// Fixture for walking a granted folder "code" and for the find and search calls built on that
// walk. Tests lay out files under it, call fs_find or fs_search through the helpers, and compare
// names, hit lines and the "more" flag that tells an answer may be incomplete. Folder order is up
// to the system, so tests sort what they compare or take the order from a second reading. The last
// tests call search_text, find_terms and find_match directly, without files.
class Walk : public Tools {
  protected:
    // The base class has already set app_dir, so the grant is saved inside the tree. Anything
    // beside "code" stays outside the granted folders.
    Walk() { grant({"code"}); }
    std::string code(const std::string& rel = "") {
        return rel.empty() ? tree.path("code") : tree.path("code/" + rel);
    }
    std::vector<std::string> found(const std::string& pattern,
                                   std::optional<std::uint64_t> max = std::nullopt) {
        auto r = fs_find(native, code(), pattern, max);
        EXPECT_TRUE(r.is_ok()) << (r.is_ok() ? "" : r.error());
        std::vector<std::string> out;
        for (auto& f : r.value()["files"])
            out.push_back(f);
        // The files arrive in the system's folder order, which differs between machines; sorting
        // makes the result comparable with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
    Json search(const std::string& query, std::optional<std::uint64_t> max = std::nullopt,
                std::string path = "") {
        auto r = fs_search(native, path.empty() ? code() : path, query, max);
        EXPECT_TRUE(r.is_ok()) << (r.is_ok() ? "" : r.error());
        return r.is_ok() ? r.value() : Json();
    }
    std::vector<std::string> hit_lines(const Json& result) {
        std::vector<std::string> out;
        for (auto& h : result["hits"])
            out.push_back(h["text"]);
        return out;
    }
};

// deep_path(2) gives "d1/d2/"; the slash at the end lets a file name follow directly.
std::string deep_path(int levels) {
    std::string p;
    for (int i = 1; i <= levels; ++i)
        p += "d" + std::to_string(i) + "/";
    return p;
}

// The rules as written, line by line: the reference for the whole-text search.
std::vector<std::pair<std::uint64_t, std::string>>
naive_search(const std::string& text, const std::string& q, std::size_t cap) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    std::size_t start = 0;
    std::uint64_t n = 0;
    // Text that ends in a line feed has no further empty line: after "a\n" start is 2, the size of
    // the text, and the count stays at 1.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string line =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // A carriage return is dropped only before a line feed. In a last line without one, "x\r"
        // keeps it and a query may match it.
        if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        ++n;
        if (lower(line).find(q) != std::string::npos) {
            out.emplace_back(n, line);
            if (out.size() >= cap) break;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

} // namespace

TEST_F(Walk, PatternsMatchPiecesInOrderWithoutAnchoring) {
    for (auto f : {"src/main.rs", "docs/a.rsx", "x.rs.bak", "src/foo_test.rs", "test/src.rs",
                   "README.md", "a/b/c.txt"})
        tree.write(std::string("code/") + f, "");
    // The one piece ".rs" may stand anywhere in the path, so "a.rsx" and "x.rs.bak" match as well.
    EXPECT_EQ(found("*.rs"), (std::vector<std::string>{"docs/a.rsx", "src/foo_test.rs",
                                                       "src/main.rs", "test/src.rs", "x.rs.bak"}));
    // "test/src.rs" has both pieces but in the wrong order.
    EXPECT_EQ(found("src*test"), std::vector<std::string>{"src/foo_test.rs"});
    EXPECT_EQ(found("readme"), std::vector<std::string>{"README.md"});
    EXPECT_EQ(found("a\\b"), std::vector<std::string>{"a/b/c.txt"});
    // A pattern of stars alone, or an empty one, leaves no piece to look for, so all seven files
    // match.
    EXPECT_EQ(found("*").size(), 7u);
    EXPECT_EQ(found("**").size(), 7u);
    EXPECT_EQ(found("").size(), 7u);
    EXPECT_EQ(found("B/C"), std::vector<std::string>{"a/b/c.txt"});
}

TEST_F(Walk, FindLimitsAndMore) {
    for (int i = 0; i < 250; ++i)
        tree.write("code/f" + std::to_string(i) + ".txt", "");
    auto r = fs_find(native, code(), "", std::nullopt).value();
    // Without a limit given, 200 of the 250 files are returned.
    EXPECT_EQ(r["files"].size(), 200u);
    EXPECT_TRUE(r["more"]);
    r = fs_find(native, code(), "f1", 5000).value();
    // f1, f10 to f19 and f100 to f199 make 1 + 10 + 100 = 111.
    EXPECT_EQ(r["files"].size(), 111u);
    EXPECT_FALSE(r["more"]);
    r = fs_find(native, code(), "f1", 111).value();
    EXPECT_EQ(r["files"].size(), 111u);
    EXPECT_TRUE(r["more"]) << "exactly the limit counts as more";
    // A limit of 0 is raised to 1.
    r = fs_find(native, code(), "f", 0).value();
    EXPECT_EQ(r["files"].size(), 1u);
    EXPECT_TRUE(r["more"]);
    for (int i = 0; i < 1100; ++i)
        tree.write("code/g/" + std::to_string(i), "");
    r = fs_find(native, code(), "g/", 5000).value();
    // The requested 5000 is lowered to 1000, and 1100 files match.
    EXPECT_EQ(r["files"].size(), 1000u);
    EXPECT_TRUE(r["more"]);
    EXPECT_EQ(std::string(r.begin().key()), "files");
}

TEST_F(Walk, AWalkStoppedAtItsFileLimitAnswersMore) {
    // As many files as the larger walk takes, none of them a match.
    std::string many = code("many");
    std::filesystem::create_directories(many);
    for (std::size_t i = 0; i < kFindFiles; ++i) {
        int fd =
            ::open((many + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // An empty answer with "more" set means that the walk ended early, so callers cannot conclude
    // that no such file exists.
    auto r = fs_find(native, code(), "no such name", std::nullopt).value();
    EXPECT_TRUE(r["files"].empty());
    EXPECT_TRUE(r["more"]);
    r = search("no such text");
    EXPECT_TRUE(r["hits"].empty());
    EXPECT_TRUE(r["more"]);
}

TEST_F(Walk, FindOnAFileOrOutside) {
    tree.write("code/one.txt", "text");
    auto r = fs_find(native, code("one.txt"), "", std::nullopt);
    // A granted path that is a file is walked as if it were an empty folder: no error, and the
    // file itself is not searched although it contains the query.
    EXPECT_EQ(r.value().dump(), R"({"files":[],"more":false})");
    r = fs_search(native, code("one.txt"), "text", std::nullopt);
    EXPECT_EQ(r.value().dump(), R"({"hits":[],"more":false})");
    EXPECT_EQ(fs_find(native, tree.path("x"), "", std::nullopt).error(), tree.path("x") + kOutside);
}

TEST_F(Walk, SkippedFoldersLinksAndOtherEntries) {
    tree.write("code/node_modules/pkg/index.js", "needle");
    tree.write("code/sub/.git/config", "needle");
    tree.write("code/.git", "needle");        // a file of that name is ordinary
    tree.write("code/Build/x.txt", "needle"); // case counts
    tree.write("code/kept.txt", "needle");
    tree.write("outside/o.txt", "needle");
    // Neither the link to a folder nor the link to a file is followed. The pipe below must be
    // passed over by its type: opening it to read would wait for a writer.
    tree.link(tree.path("outside"), "code/dir-link");
    tree.link("kept.txt", "code/file-link");
    mkfifo(code("fifo").c_str(), 0600);
    // Each skipped name is placed one level down, so the rule has to hold at any folder the walk
    // enters and not just at the top.
    for (auto name : kSkippedFolders)
        tree.write("code/skipped/" + std::string(name) + "/hidden.txt", "needle");
    EXPECT_EQ(found(""), (std::vector<std::string>{".git", "Build/x.txt", "kept.txt"}));
    auto r = search("needle");
    std::vector<std::string> paths;
    for (auto& h : r["hits"])
        paths.push_back(h["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{code(".git"), code("Build/x.txt"), code("kept.txt")}));
}

TEST_F(Walk, NamesThatAreNotTextAreFoundAndSearched) {
    tree.write("code/bad\xff"
               "name.txt",
               "findme");
    // The name is shown with U+FFFD for the bad byte. That shown form names no file on disk, so
    // the search below can find the text only by opening the file with its original bytes.
    EXPECT_EQ(found("name"), std::vector<std::string>{"bad\xEF\xBF\xBDname.txt"});
    auto r = search("findme");
    ASSERT_EQ(r["hits"].size(), 1u);
    EXPECT_EQ(r["hits"][0]["path"], code("bad\xEF\xBF\xBDname.txt"));
}

TEST_F(Walk, FourteenLevelsDeepIsFoundFifteenIsNot) {
    tree.write("code/" + deep_path(14) + "in.txt", "deep");
    // Folder d15 lies inside the same chain, so the walk reaches its parent d14 and must stop
    // there.
    tree.write("code/" + deep_path(15) + "out.txt", "deep");
    EXPECT_EQ(found("txt"), std::vector<std::string>{deep_path(14) + "in.txt"});
    EXPECT_EQ(search("deep")["hits"].size(), 1u);
}

TEST_F(Walk, WalkIsDepthFirstInTheSystemsOrder) {
    for (auto f : {"a/1", "a/2", "a/b/3", "c/4", "5", "6", "a/b/c/7"})
        tree.write(std::string("code/") + f, "");
    // The reference: the same rules over std::filesystem's reading of the folders.
    std::vector<std::string> expected;
    // Folders are entered the moment they are met, before their later siblings. Links are tested
    // first because is_directory and is_regular_file look at a link's target.
    std::function<void(const fs::path&)> visit = [&](const fs::path& dir) {
        for (auto& e : fs::directory_iterator(dir)) {
            if (e.is_symlink()) continue;
            if (e.is_directory())
                visit(e.path());
            else if (e.is_regular_file())
                expected.push_back(e.path().string());
        }
    };
    visit(code());
    std::vector<std::string> list;
    walk(code(), 0, list, 60000);
    EXPECT_EQ(list, expected);
    // The limit counts what the list already holds: with one entry present, three files are added
    // to reach 4.
    std::vector<std::string> limited{"already"};
    walk(code(), 0, limited, 4);
    EXPECT_EQ(limited.size(), 4u);
    std::vector<std::string> too_deep;
    // The second argument is the depth of the starting folder. Depth 15 is past the deepest level,
    // so not even its direct files are listed.
    walk(code(), 15, too_deep, 100);
    EXPECT_TRUE(too_deep.empty());
}

TEST_F(Walk, FindStreamsInWalkOrder) {
    for (int i = 0; i < 50; ++i)
        tree.write("code/d" + std::to_string(i % 7) + "/f" + std::to_string(i), "");
    std::vector<std::string> list;
    walk(code(), 0, list, 60000);
    // The limit of 1000 is above the 50 files, so the whole walk comes back, in the same order and
    // relative to the searched folder.
    auto r = fs_find(native, code(), "", 1000).value();
    ASSERT_EQ(r["files"].size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(code(r["files"][i].get<std::string>()), list[i]);
}

TEST_F(Walk, SearchLineRules) {
    tree.write("code/a.txt", "first line\r\n\r\n  Error here  \r\nerror\nERROR at end");
    auto r = search("Error");
    EXPECT_EQ(r.dump(), Json({{"hits",
                               {{{"path", code("a.txt")}, {"line", 3}, {"text", "Error here"}},
                                {{"path", code("a.txt")}, {"line", 4}, {"text", "error"}},
                                {{"path", code("a.txt")}, {"line", 5}, {"text", "ERROR at end"}}}},
                              {"more", false}})
                            .dump());
    EXPECT_EQ(hit_lines(search(" ")),
              (std::vector<std::string>{"first line", "Error here", "ERROR at end"}));
    EXPECT_TRUE(search("here\r")["hits"].empty()) << "the carriage return belongs to no line";
    EXPECT_TRUE(search("line\n")["hits"].empty());
}

TEST_F(Walk, SearchQueryIsCheckedAfterTheGate) {
    EXPECT_EQ(fs_search(native, code(), "", std::nullopt).error(), kEmptySearch);
    // Both the path and the query are wrong here, and the path's error is the one returned.
    EXPECT_EQ(fs_search(native, "relative", "", std::nullopt).error(), kNotAbsolute);
}

TEST_F(Walk, SearchCutsLongLinesAndTrimsUnicodeSpace) {
    tree.write("code/long.txt", "\xE3\x80\x80\t" + std::string(300, 'x') + "  \n");
    auto r = search("xxx");
    ASSERT_EQ(r["hits"].size(), 1u);
    // The wide space U+3000 and the tab are trimmed before the cut; otherwise they would use up
    // two of the 240 characters.
    EXPECT_EQ(r["hits"][0]["text"], std::string(240, 'x'));
    tree.write("code/wide.txt", std::string(300 * 2, 'a') + "\n");
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += "\xC3\xA9";
    tree.write("code/wide.txt", wide + "\n");
    r = search("\xC3\xA9");
    ASSERT_EQ(r["hits"].size(), 1u);
    // The cut counts characters, not bytes: 240 times the two bytes of C3 A9 is 480.
    EXPECT_EQ(r["hits"][0]["text"].get<std::string>().size(), 480u);
}

TEST_F(Walk, SearchFileSizeAndBinaryLimits) {
    // A file of 1500000 bytes is still searched and one more byte excludes it. The replacement is
    // as long as what it replaces, so the size stays exact.
    std::string exact(1500000, 'a');
    exact.replace(0, 6, "needle");
    tree.write("code/exact.txt", exact);
    tree.write("code/over.txt", exact + "a");
    std::string bin(9000, 'b'), late(9000, 'b');
    bin.replace(0, 6, "needle");
    late.replace(0, 6, "needle");
    // A zero byte marks a file as binary only within its first 8000 bytes: index 7999 is the last
    // one looked at, 8000 the first beyond.
    bin[7999] = '\0';
    late[8000] = '\0';
    tree.write("code/bin.dat", bin);
    tree.write("code/late.dat", late);
    auto r = search("needle"); // named: a range over a temporary's member would dangle
    std::vector<std::string> paths;
    for (auto& h : r["hits"])
        paths.push_back(h["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{code("exact.txt"), code("late.dat")}));
}

TEST_F(Walk, SearchLimitsStopInsideAFile) {
    std::string many;
    for (int i = 0; i < 700; ++i)
        many += "hit " + std::to_string(i) + "\n";
    tree.write("code/many.txt", many);
    auto r = search("hit");
    // The default limit is 120 hits, even when all come from one file, and a larger request is
    // held to 500.
    EXPECT_EQ(r["hits"].size(), 120u);
    EXPECT_TRUE(r["more"]);
    EXPECT_EQ(r["hits"][119]["line"], 120);
    EXPECT_EQ(search("hit", 9999)["hits"].size(), 500u);
    r = search("hit", 700);
    EXPECT_EQ(r["hits"].size(), 500u);
    r = search("hit", 0);
    EXPECT_EQ(r["hits"].size(), 1u);
    EXPECT_TRUE(r["more"]);
    // "hit 69" matches 69 and 690 to 699, eleven lines. A limit of 11 is filled and so reports
    // more; with 12 the search runs to the end and does not.
    r = search("hit 69", 11);
    EXPECT_EQ(r["hits"].size(), 11u);
    EXPECT_TRUE(r["more"]);
    r = search("hit 69", 12);
    EXPECT_FALSE(r["more"]);
}

TEST_F(Walk, ParallelSearchAnswersLikeASequentialOne) {
    // The fixed seed makes the same files on each run, so a difference can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        std::string text;
        int lines = static_cast<int>(rng() % 40);
        for (int l = 0; l < lines; ++l)
            text += (rng() % 5 == 0 ? "Match " : "other ") + std::to_string(i) + "\n";
        tree.write("code/d" + std::to_string(i % 13) + "/s" + std::to_string(i % 5) + "/f" +
                       std::to_string(i),
                   text);
    }
    // The small limits matter most: the search stops early, and threads that finish out of order
    // must still yield the hits that come first in walk order.
    for (std::uint64_t max : {0u, 1u, 37u, 120u, 500u}) {
        set_search_threads(1);
        std::string one = search("match", max).dump();
        set_search_threads(8);
        std::string eight = search("match", max).dump();
        // 0 selects the default number of threads.
        set_search_threads(0);
        std::string dflt = search("match", max).dump();
        EXPECT_EQ(one, eight) << max;
        EXPECT_EQ(one, dflt) << max;
    }
    // The setting belongs to no Native and would outlast this test, so the default is put back.
    set_search_threads(0);
}

TEST(SearchText, WholeTextSearchAgreesWithLineByLineRules) {
    // Pieces that stress the rules: line ends, case pairs whose lower case changes length, the
    // final sigma, the dotted capital I, the Kelvin sign, combining marks and ignorable dots.
    const std::vector<std::string> pieces = {
        "a",        "B",        "k",        "K",        "\xE2\x84\xAA", "\xC4\xB0", "i",
        "\xCC\x87", "\xCE\xA3", "\xCF\x83", "\xCF\x82", "\xCE\x91",     ".",        " ",
        "\n",       "\r",       "\r\n",     "\xC8\xBA", "\xE2\xB1\xA5", "\xC3\x89", "\xC3\xA9",
        "'"};
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text, query;
        int n = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % pieces.size()];
        int qn = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < qn; ++i)
            query += pieces[rng() % pieces.size()];
        // The query is lowered as a whole, because a sigma's lower case depends on the letters
        // around it.
        std::string q = lower(query);
        std::vector<LineHit> got;
        // At most 30 pieces give far fewer than 1000 lines, so the cap never hides a difference.
        search_text(text, q, 1000, got);
        // No line contains a line feed, so a query with one must find nothing, even where the text
        // as a whole contains it.
        auto want = q.find('\n') == std::string::npos
                        ? naive_search(text, q, 1000)
                        : std::vector<std::pair<std::uint64_t, std::string>>{};
        ASSERT_EQ(got.size(), want.size()) << "text=" << text << " query=" << query;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, want[i].first);
            EXPECT_EQ(std::string(got[i].text), want[i].second);
        }
    }
}

TEST(SearchText, KelvinSignAndDottedCapitalIMatchTheirLowerCase) {
    std::vector<LineHit> hits;
    // The Kelvin sign takes three bytes and its lower case "k" one, so positions in the lowered
    // text do not match those in the original.
    search_text("\xE2\x84\xAA"
                "elvin\nnothing\n",
                "kelvin", 10, hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].line, 1u);
    hits.clear();
    search_text("\xC4\xB0stanbul", "i", 10, hits);
    EXPECT_EQ(hits.size(), 1u);
    hits.clear();
    // Alone, the query's last letter is lowered to the final form CF 82. In the text an alpha
    // follows, so the same capital becomes CF 83.
    search_text("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\xCE\x91",
                lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), 10, hits);
    EXPECT_TRUE(hits.empty()) << "a final sigma in the query does not match a sigma inside a word";
}

TEST(FindTerms, LowerCasedPiecesWithSlashes) {
    EXPECT_EQ(find_terms("*.RS"), std::vector<std::string>{".rs"});
    EXPECT_EQ(find_terms("a\\b*C"), (std::vector<std::string>{"a/b", "c"}));
    EXPECT_TRUE(find_terms("***").empty());
    EXPECT_TRUE(find_match("src/foo_test.rs", find_terms("src*test")));
    EXPECT_FALSE(find_match("test/src.rs", find_terms("src*test")));
    // Each piece must be found after the end of the one before: three pieces "a" need three
    // letters, and "aa" has two.
    EXPECT_FALSE(find_match("aa", find_terms("a*a*a")));
    EXPECT_TRUE(find_match("aaa", find_terms("a*a*a")));
}
