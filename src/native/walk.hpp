// The bounded file walk and the two commands on it: `fs_find` (files by a pattern on their
// relative path) and `fs_search` (lines containing a text). The walk streams into the matching,
// and the search reads and matches files in parallel while keeping the walk's order.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::native {

inline constexpr int kWalkDepth = 14;
inline constexpr std::size_t kFindDefault = 200, kFindMax = 1000, kFindFiles = 60000;
inline constexpr std::size_t kSearchDefault = 120, kSearchMax = 500, kSearchFiles = 30000;
inline constexpr std::uint64_t kSearchFileMax = 1500000;
inline constexpr std::size_t kHitChars = 240;
inline constexpr const char* kEmptySearch = "empty search";

// Folder names the walk never enters.
extern const std::array<std::string_view, 13> kSkippedFolders;

// Streams the regular files below the open folder `dir` (which it does not close) in walk order:
// depth first, each folder in the order the system hands out its entries, no symbolic links, no
// skipped folders, nothing deeper than kWalkDepth. `visit` gets each file's path relative to
// `dir` (exact bytes, names joined by "/") and returns false to stop; at most `limit` files.
// True when it stopped at that limit, so files may be left unvisited.
bool walk_folder(int dir, std::size_t limit, const std::function<bool(const std::string&)>& visit);

// The collecting form: appends `folder` joined with each file's relative path to `list`, starting
// at `depth`, until `list` holds `limit` paths.
void walk(const std::string& folder, int depth, std::vector<std::string>& list, std::size_t limit);

Result fs_find(Native& native, const std::string& path, const std::string& pattern,
               std::optional<std::uint64_t> max);
Result fs_search(Native& native, const std::string& path, const std::string& query,
                 std::optional<std::uint64_t> max);

// The pattern's terms: lower-cased, cut at every "*", empty pieces dropped, "\" made "/".
std::vector<std::string> find_terms(std::string_view pattern);
// Every term found in order, each after the previous one's match.
bool find_match(std::string_view lowered_path, const std::vector<std::string>& terms);

// The matching lines of one file's valid UTF-8 text for an already lower-cased query: line
// numbers from 1 and the lines (without their line ends), at most `cap` of them.
struct LineHit {
    std::uint64_t line;
    std::string_view text;
};
void search_text(std::string_view text, std::string_view lowered_query, std::size_t cap,
                 std::vector<LineHit>& out);

// The hit text: trimmed of white space and cut to kHitChars characters.
std::string hit_text(std::string_view line);

// How many threads the search uses (the machine's, at most 16); for the benchmark.
void set_search_threads(unsigned n);

} // namespace vesk::native
