// fs_find and fs_search against fd and ripgrep on one generated tree, warm cache, same caps:
// prints each tool's best time of several rounds and our time as a ratio of theirs (below 1 is
// faster). Figures only; nothing is asserted.
// Run: bench/find_search.sh  (or build the target vesk_bench_find_search and run it)
#include "native/roots.hpp"
#include "native/walk.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 28000; // below both walk limits, so every tool sees the whole tree
constexpr int kRounds = 5;

// Folders three levels deep, files of a few dozen lines; one file in 300 holds the needle, and a
// node_modules folder that every tool is told to leave out.
void make_tree(const std::string& root) {
    std::mt19937 rng(1);
    const char* words[] = {"alpha", "Beta", "gamma", "delta", "EPSILON",
                           "zeta",  "eta",  "theta", "iota",  "kappa"};
    for (int i = 0; i < kFiles; ++i) {
        std::string dir = root + "/d" + std::to_string(i % 23) + "/e" + std::to_string(i % 17) +
                          "/f" + std::to_string(i % 7);
        if (i % 500 == 0) dir = root + "/node_modules/m" + std::to_string(i % 11);
        fs::create_directories(dir);
        std::ofstream out(dir + "/file" + std::to_string(i) + (i % 3 ? ".rs" : ".txt"),
                          std::ios::binary);
        int lines = 10 + static_cast<int>(rng() % 60);
        for (int l = 0; l < lines; ++l) {
            for (int w = 0; w < 8; ++w)
                out << words[rng() % 10] << ' ';
            if (i % 300 == 0 && l == lines / 2) out << "the NeedleWord is here";
            out << '\n';
        }
    }
}

// Runs a program with its output thrown away; the wall time in milliseconds.
double run_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double best_of(const std::function<double()>& once) {
    once(); // warm the cache
    double best = 1e18;
    for (int r = 0; r < kRounds; ++r)
        best = std::min(best, once());
    return best;
}

double timed(const std::function<void()>& fn) {
    auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool on_path(const std::string& name) {
    return run_tool({name, "--version"}) >= 0;
}

void report(const char* what, double ours, const char* tool, double theirs) {
    if (theirs < 0) {
        std::printf("%-34s %8.1f ms   (%s not found)\n", what, ours, tool);
        return;
    }
    std::printf("%-34s %8.1f ms   %-8s %8.1f ms   ratio %.2f\n", what, ours, tool, theirs,
                ours / theirs);
}

} // namespace

int main() {
    std::string templ = (fs::temp_directory_path() / "vesk-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) return 1;
    std::string base = fs::canonical(templ).string();
    std::string root = base + "/tree";
    std::printf("generating %d files in %s ...\n", kFiles, root.c_str());
    make_tree(root);

    vesk::Native native;
    native.app_dir = base + "/appdata";
    vesk::native::save_roots(native, {root});

    std::string fd = on_path("fd") ? "fd" : on_path("fdfind") ? "fdfind" : "";
    std::string rg = on_path("rg") ? "rg" : "";
    std::vector<std::string> fd_common = {fd,  "--no-ignore", "--hidden", "--type",
                                          "f", "--max-depth", "15"};
    std::vector<std::string> rg_common = {
        rg,   "--no-ignore",    "--hidden", "--no-messages", "--max-depth",
        "15", "--max-filesize", "1500000"};
    for (auto name : vesk::native::kSkippedFolders) {
        fd_common.insert(fd_common.end(), {"--exclude", std::string(name)});
        rg_common.insert(rg_common.end(), {"-g", "!" + std::string(name) + "/"});
    }

    // Find: every file (the walk alone, capped at 1000 results), then a rare pattern (whole walk).
    for (auto [pattern, fd_glob] : {std::pair{"", "*"}, std::pair{"e3*file1", "*e3*file1*"}}) {
        double ours = best_of([&] {
            return timed([&] { (void)vesk::native::fs_find(native, root, pattern, 1000); });
        });
        double theirs = -1;
        if (!fd.empty()) {
            auto argv = fd_common;
            argv.insert(argv.end(), {"--glob", "--full-path", "--ignore-case", "--max-results",
                                     "1000", std::string("**/") + fd_glob, root});
            theirs = best_of([&] { return run_tool(argv); });
        }
        report((std::string("fs_find \"") + pattern + "\"").c_str(), ours, "fd", theirs);
    }

    // Search: a rare word (the whole tree read) and a common one (stops at the 500-hit cap).
    for (auto [query, cap] : {std::pair{"needleword", 500}, std::pair{"beta gamma", 500}}) {
        double ours = best_of([&] {
            return timed([&] { (void)vesk::native::fs_search(native, root, query, cap); });
        });
        double theirs = -1;
        if (!rg.empty()) {
            auto argv = rg_common;
            // ripgrep caps per file, not overall: the rare word shows the full read, which is the
            // comparison that matters; the common one is capped per file at the same count.
            argv.insert(argv.end(), {"--ignore-case", "--fixed-strings", "--line-number",
                                     "--max-count", std::to_string(cap), query, root});
            theirs = best_of([&] { return run_tool(argv); });
        }
        report((std::string("fs_search \"") + query + "\"").c_str(), ours, "rg", theirs);
    }

    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
