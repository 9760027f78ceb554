// The computer check: topic normalising, the script's sections per topic, and a run that stays on
// this machine (the network section pings a host the test chooses, through a stand-in ping).
#include "tools_fixture.hpp"

#include "native/pc_check.hpp"

#include <regex>

using namespace tools_test;
using namespace vesk::native;

namespace {

// Checks the computer report from its parts to the whole: first how a topic is normalised and put
// into the script, then real runs whose output is read back. Tests name sections by their index in
// this list, so its order must be that of the full report. Runs go through the fixture, which sets
// the environment before pc_check() is called. Most values differ from machine to machine, so the
// checks look at headings and line shapes instead.
const std::vector<std::string> kHeadings = {"== System ==",
                                            "== Memory ==",
                                            "== CPU ==",
                                            "== Disks ==",
                                            "== Login items and agents ==",
                                            "== Recent crashes ==",
                                            "== Network =="};

// The headings that appear in the output, in their order there.
std::vector<std::string> headings(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream lines(output);
    // A line counts just when it equals a heading in full. Repeats are kept, so a section that ran
    // twice would show in the comparison.
    for (std::string line; std::getline(lines, line);)
        if (std::find(kHeadings.begin(), kHeadings.end(), line) != kHeadings.end())
            out.push_back(line);
    return out;
}

// Both variables are set when the fixture is built, before the test body runs, and their holders
// live as long as the test. The ping host is this machine, so the network section asks nothing
// outside.
class Check : public ::testing::Test {
  protected:
    Check() : ping_host_("VESKAI_PING_HOST", "127.0.0.1"), shell_("SHELL", "/nonexistent/shell") {}
    // A failed run is recorded and answers null; turning its missing "output" into a string then
    // throws and ends the test.
    Json run(const std::string& topic) {
        auto r = pc_check(topic);
        EXPECT_TRUE(r.is_ok()) << (r.is_ok() ? "" : r.error());
        return r.is_ok() ? r.value() : Json();
    }
    EnvVar ping_host_;
    EnvVar shell_; // the report does not depend on the person's shell
};

} // namespace

TEST(CheckTopic, TrimmedLowerCasedElseOverview) {
    // Blanks are trimmed at the ends but not inside, so "net work" is unknown. The last row holds
    // a quote that would end the script's quoted topic; as an unknown topic it is replaced and
    // does not get that far.
    for (auto [given, topic] :
         std::vector<std::pair<std::string, std::string>>{{" CPU \t", "cpu"},
                                                          {"All", "all"},
                                                          {"", "overview"},
                                                          {"speed", "overview"},
                                                          {"net work", "overview"},
                                                          {"startup", "startup"},
                                                          {"events", "events"},
                                                          {"'; rm -rf ~ '", "overview"}})
        EXPECT_EQ(check_topic(given), topic) << given;
    // The normalised word, not the given one, stands in the script, and no placeholder may be left
    // over.
    std::string script = check_script(" Memory");
    EXPECT_NE(script.find("\ntopic='memory'\n"), std::string::npos);
    EXPECT_EQ(script.find("__TOPIC__"), std::string::npos);
}

TEST_F(Check, EachTopicRunsItsSections) {
    // An unknown topic must give the same four sections as "overview"; "events" leads to the
    // crashes.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"overview", {kHeadings[0], kHeadings[1], kHeadings[2], kHeadings[3]}},
        {"nonsense", {kHeadings[0], kHeadings[1], kHeadings[2], kHeadings[3]}},
        {" CPU ", {kHeadings[2]}},
        {"system", {kHeadings[0]}},
        {"disk", {kHeadings[3]}},
        {"events", {kHeadings[5]}},
    };
    for (const auto& [topic, want] : cases) {
        auto r = run(topic);
        // Compares the whole list, so an extra, missing or misplaced section fails as well.
        EXPECT_EQ(headings(r["output"]), want) << topic;
        EXPECT_FALSE(r["timedOut"]) << topic;
    }
}

TEST_F(Check, FirstSectionHasNoBlankLineBeforeItOthersDo) {
    auto all = run("all");
    std::string out = all["output"];
    // rfind() with position 0 tests for a prefix: the report has to begin with this heading.
    EXPECT_EQ(out.rfind("== System ==\n", 0), 0u);
    EXPECT_EQ(headings(out), kHeadings);
    // Starts at 1 because the first heading has no line before it.
    for (std::size_t i = 1; i < kHeadings.size(); ++i)
        EXPECT_NE(out.find("\n\n" + kHeadings[i] + "\n"), std::string::npos) << kHeadings[i];
    // The value is left open, since it may depend on the machine.
    EXPECT_TRUE(all["code"].is_number()) << all.dump();

    std::string memory = run("memory")["output"];
    // The blank line belongs to the section and not to its place in the report: Memory has one
    // even when it runs alone.
    EXPECT_EQ(memory.rfind("\n== Memory ==\n", 0), 0u);
    EXPECT_TRUE(std::regex_search(memory, std::regex("\nInstalled: [0-9]+ GB\n"))) << memory;
    EXPECT_NE(memory.find("\nBiggest programs (MB):\n"), std::string::npos);
    // The table's lines: the megabytes right-aligned in eight places, two blanks, the name.
    EXPECT_TRUE(std::regex_search(memory, std::regex("\n {0,7}[0-9]+  [^\n]+\n"))) << memory;
}

TEST_F(Check, NetworkSectionPingsTheChosenHost) {
    // A stand-in ping first on the path shows which host would be asked.
    TempTree tree;
    tree.write("bin/ping", "#!/bin/sh\necho \"pinged: $*\"\n");
    // Without the execute bit the search would pass over this file and find the real ping.
    chmod(tree.path("bin/ping").c_str(), 0755);
    // The old path stays behind the new folder because the script needs its other programs. The
    // fallback covers an unset PATH, as a string cannot be built from null.
    std::string path =
        tree.path("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    EnvVar on_path("PATH", path.c_str());
    std::string out = run("network")["output"];
    EXPECT_EQ(headings(out), std::vector<std::string>{"== Network =="});
    // Three probes with a wait of two seconds each, sent to the address the fixture set.
    EXPECT_NE(out.find("pinged: -c 3 -W 2 127.0.0.1\n"), std::string::npos) << out;
}
