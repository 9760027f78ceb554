#include "walk.hpp"

#include "core/text.hpp"
#include "native/roots.hpp"
#include "native/sys.hpp"
#include "native/unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vesk::native {

const std::array<std::string_view, 13> kSkippedFolders = {
    ".git",  "node_modules", "target",  "dist",  "build", ".next",  "__pycache__",
    ".venv", "venv",         ".gradle", ".idea", "out",   ".cache",
};

namespace {

std::atomic<unsigned> g_threads{0};

struct WalkState {
    std::size_t limit;
    std::size_t count = 0;
    bool stop = false;
    std::string prefix; // the current folder relative to the start, with a trailing "/"
    const std::function<bool(const std::string&)>& visit;
};

bool skipped(const char* name) {
    return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), std::string_view(name)) !=
           kSkippedFolders.end();
}

// Reads the folder `fd` (taking it over) at `depth`.
void walk_fd(int fd, int depth, WalkState& s) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    std::size_t base = s.prefix.size();
    std::string rel;
    while (!s.stop && s.count < s.limit) {
        dirent* e = readdir(dir);
        if (!e) break;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            if (skipped(name) || depth + 1 > kWalkDepth) continue;
            // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
            int sub = openat(dirfd(dir), name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (sub < 0) continue;
            s.prefix.append(name).push_back('/');
            walk_fd(sub, depth + 1, s);
            s.prefix.resize(base);
        } else if (type == DT_REG) {
            ++s.count;
            rel.assign(s.prefix).append(name);
            if (!s.visit(rel)) s.stop = true;
        }
    }
    closedir(dir);
}

// True when the walk stopped at its limit, so files may be left unvisited.
bool walk_from(int dir, int depth, std::size_t limit,
               const std::function<bool(const std::string&)>& visit) {
    if (depth > kWalkDepth) return false;
    if (limit == 0) return true;
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    WalkState s{limit, 0, false, {}, visit};
    walk_fd(fd, depth, s);
    return s.count >= s.limit;
}

// The path relative to the searched folder as the page gets it.
std::string relative_shown(std::string_view rel) {
    std::string out = lossy(rel);
    std::size_t lead = 0;
    while (lead < out.size() && (out[lead] == '/' || out[lead] == '\\'))
        ++lead;
    out.erase(0, lead);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string joined(const std::string& folder, const std::string& rel) {
    return folder == "/" ? folder + rel : folder + "/" + rel;
}

std::size_t find_newline(const char* p, std::size_t n, std::size_t from) {
    const void* nl = from < n ? std::memchr(p + from, '\n', n - from) : nullptr;
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : n;
}

// The end of a line's content: its line feed, less a carriage return just before one.
std::size_t content_end(const char* p, std::size_t n, std::size_t start, std::size_t end) {
    return end < n && end > start && p[end - 1] == '\r' ? end - 1 : end;
}

// True when searching `text` for the lower-cased query `q` with ASCII case folding finds exactly
// what full lower-casing would: `q` is ASCII, and the text lacks the only two characters outside
// ASCII whose lower case holds an ASCII letter (the Kelvin sign gives "k", the dotted capital I
// gives "i" and a combining dot). Every other character lower-cases to bytes outside ASCII.
bool ascii_fold_agrees(std::string_view text, std::string_view q) {
    if (!is_ascii(q)) return false;
    if (q.find('k') != std::string_view::npos &&
        memmem(text.data(), text.size(), "\xE2\x84\xAA", 3))
        return false;
    if (q.find('i') != std::string_view::npos && memmem(text.data(), text.size(), "\xC4\xB0", 2))
        return false;
    return true;
}

char fold(char c) {
    return static_cast<unsigned>(c - 'A') < 26u ? static_cast<char>(c | 0x20) : c;
}

// How common a byte is in text and code, lower for rarer ones: the finder anchors on the query's
// rarest byte so that memchr skips most of the text.
int commonness(unsigned char c) {
    static const char order[] =
        " etaoinsrhldcumfpgwybvkxjqz_.,;:()=\"'/-0123456789{}[]<>*#\\\t+!?&|@$%^~`";
    const char* at = std::strchr(order, c);
    return c && at ? static_cast<int>(sizeof order) - static_cast<int>(at - order) : 0;
}

// Finds an ASCII, lower-cased needle in text with ASCII case folding: memchr runs over the
// needle's rarest byte (both of its cases), and each candidate is checked in place.
class FoldedFinder {
  public:
    FoldedFinder(const char* text, std::size_t size, std::string_view needle)
        : t_(text), n_(size), q_(needle) {
        for (std::size_t i = 0; i < q_.size(); ++i)
            if (commonness(static_cast<unsigned char>(q_[i])) <
                commonness(static_cast<unsigned char>(q_[anchor_])))
                anchor_ = i;
        lo_ = q_.empty() ? 0 : q_[anchor_];
        up_ = static_cast<unsigned>(lo_ - 'a') < 26u ? static_cast<char>(lo_ - 32) : lo_;
    }
    // The first match starting at or after `from`, or npos.
    std::size_t next(std::size_t from) {
        while (from + q_.size() <= n_) {
            std::size_t at = from + anchor_;
            std::size_t a = scan(lo_, next_lo_, at), b = up_ == lo_ ? a : scan(up_, next_up_, at);
            std::size_t hit = std::min(a, b);
            if (hit == npos || hit - anchor_ + q_.size() > n_) return npos;
            std::size_t start = hit - anchor_;
            std::size_t i = 0;
            while (i < q_.size() && fold(t_[start + i]) == q_[i])
                ++i;
            if (i == q_.size()) return start;
            from = start + 1;
        }
        return npos;
    }

  private:
    static constexpr std::size_t npos = std::string_view::npos;
    // The next place of `c` at or after `at`, remembered between calls; `at` never decreases, so
    // a byte once not found is not there at all any more.
    std::size_t scan(char c, std::size_t& cached, std::size_t at) const {
        if (cached == npos) return npos;
        if (cached != kUnset && cached >= at) return cached;
        auto p = at < n_ ? static_cast<const char*>(std::memchr(t_ + at, c, n_ - at)) : nullptr;
        cached = p ? static_cast<std::size_t>(p - t_) : npos;
        return cached;
    }
    static constexpr std::size_t kUnset = npos - 1;
    const char* t_;
    std::size_t n_;
    std::string_view q_;
    std::size_t anchor_ = 0;
    char lo_ = 0, up_ = 0;
    std::size_t next_lo_ = kUnset, next_up_ = kUnset;
};

unsigned search_threads() {
    unsigned n = g_threads.load();
    if (!n) n = std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
    return n;
}

// One worker's reusable buffers.
struct Scratch {
    std::vector<char> bytes;
    std::string text, low;
    std::vector<LineHit> hits;
};

struct FileHits {
    std::string path;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
};

// Reads one collected file and finds its matching lines. Never blocks on a pipe or device: the
// file is opened without blocking and anything but a regular file is passed over.
void search_file(int dir, const std::string& rel, std::string_view q, std::size_t cap, Scratch& s,
                 std::vector<std::pair<std::uint64_t, std::string>>& out) {
    Fd fd(open_beneath(dir, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<std::uint64_t>(st.st_size) > kSearchFileMax) return;
    std::size_t want = static_cast<std::size_t>(st.st_size) + 1, n = 0;
    while (true) {
        if (s.bytes.size() < want) s.bytes.resize(want);
        ssize_t r = ::read(fd.get(), s.bytes.data() + n, want - n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
        if (n > kSearchFileMax) return; // it grew past the limit while being read
        if (n == want) want = std::min<std::size_t>(want * 2, kSearchFileMax + 1);
    }
    std::string_view bytes(s.bytes.data(), n);
    if (std::memchr(bytes.data(), 0, std::min<std::size_t>(n, 8000))) return;
    std::string_view text = bytes;
    if (!is_utf8(bytes)) {
        s.text.clear();
        append_lossy(bytes, s.text);
        text = s.text;
    }
    s.hits.clear();
    search_text(text, q, cap, s.hits);
    for (const auto& h : s.hits)
        out.emplace_back(h.line, hit_text(h.text));
}

} // namespace

bool walk_folder(int dir, std::size_t limit, const std::function<bool(const std::string&)>& visit) {
    return walk_from(dir, 0, limit, visit);
}

void walk(const std::string& folder, int depth, std::vector<std::string>& list, std::size_t limit) {
    if (depth > kWalkDepth || list.size() >= limit) return;
    Fd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    std::function<bool(const std::string&)> visit = [&](const std::string& rel) {
        list.push_back(joined(folder, rel));
        return true;
    };
    walk_from(fd.get(), depth, limit - list.size(), visit);
}

std::vector<std::string> find_terms(std::string_view pattern) {
    std::string low = lower(lossy(pattern));
    std::vector<std::string> terms;
    std::size_t i = 0;
    while (i <= low.size()) {
        std::size_t j = low.find('*', i);
        if (j == std::string::npos) j = low.size();
        if (j > i) {
            std::string t = low.substr(i, j - i);
            std::replace(t.begin(), t.end(), '\\', '/');
            terms.push_back(std::move(t));
        }
        i = j + 1;
    }
    return terms;
}

bool find_match(std::string_view lowered_path, const std::vector<std::string>& terms) {
    std::size_t pos = 0;
    for (const auto& t : terms) {
        std::size_t at = lowered_path.find(t, pos);
        if (at == std::string_view::npos) return false;
        pos = at + t.size();
    }
    return true;
}

void search_text(std::string_view text, std::string_view q, std::size_t cap,
                 std::vector<LineHit>& out) {
    if (q.empty() || q.find('\n') != std::string_view::npos) return;
    // Lower-casing maps line feeds and carriage returns to themselves and nothing else to them, and
    // the final-sigma rule never looks across them, so the lower-cased whole is the lower-cased
    // lines joined: search it once, then check that each match lies inside one line's content.
    // An ASCII query searches the text itself with ASCII case folding when that answers the same.
    bool folded = ascii_fold_agrees(text, q);
    thread_local std::string low;
    if (!folded) {
        low.clear();
        append_lower(text, low);
    }
    const char* T = text.data();
    const char* L = folded ? T : low.data();
    std::size_t Ln = folded ? text.size() : low.size(), Tn = text.size();
    bool same = folded || (Ln == Tn && is_ascii(text)); // then positions agree in both
    FoldedFinder finder(L, Ln, q);
    std::size_t lline = 0, tline = 0;
    std::uint64_t line_no = 1;
    std::size_t lend = find_newline(L, Ln, 0), tend = same ? lend : find_newline(T, Tn, 0);
    std::size_t pos = 0, found = 0;
    while (pos < Ln) {
        std::size_t mi;
        if (folded) {
            mi = finder.next(pos);
            if (mi == std::string_view::npos) break;
        } else {
            auto m = static_cast<const char*>(memmem(L + pos, Ln - pos, q.data(), q.size()));
            if (!m) break;
            mi = static_cast<std::size_t>(m - L);
        }
        if (mi > lend) {
            // Skip whole lines up to the match: count their line feeds, find the last one.
            std::size_t k = static_cast<std::size_t>(std::count(L + lend, L + mi, '\n'));
            line_no += k;
            auto last = static_cast<const char*>(memrchr(L + lend, '\n', mi - lend));
            lline = static_cast<std::size_t>(last - L) + 1;
            if (same) {
                tline = lline;
            } else {
                for (std::size_t i = 0; i < k; ++i)
                    tline = tend + 1, tend = find_newline(T, Tn, tline);
            }
            lend = find_newline(L, Ln, lline);
            if (same) tend = lend;
        }
        if (mi + q.size() <= content_end(L, Ln, lline, lend)) {
            std::size_t tc = content_end(T, Tn, tline, tend);
            out.push_back({line_no, text.substr(tline, tc - tline)});
            if (++found >= cap) return;
        }
        pos = lend + 1;
    }
}

std::string hit_text(std::string_view line) {
    return cut_chars(trim(line), kHitChars);
}

void set_search_threads(unsigned n) {
    g_threads.store(n);
}

Result fs_find(Native& native, const std::string& path, const std::string& pattern,
               std::optional<std::uint64_t> max) {
    auto g = allowed(native, path);
    if (!g.ok()) return Result::fail(g.error);
    std::size_t limit =
        max ? static_cast<std::size_t>(std::min<std::uint64_t>(*max, kFindMax)) : kFindDefault;
    auto terms = find_terms(pattern);
    Json files = Json::array();
    Fd root(open_canonical(g.root, O_PATH | O_DIRECTORY));
    Fd dir(root ? open_beneath(root.get(), g.rel, O_PATH | O_DIRECTORY) : -1);
    // A walk cut short by its file limit may have left matches unseen.
    bool cut = false;
    if (dir) {
        std::string low;
        cut = walk_folder(dir.get(), kFindFiles, [&](const std::string& rel) {
            std::string shown_rel = relative_shown(rel);
            low.clear();
            append_lower(shown_rel, low);
            if (!find_match(low, terms)) return true;
            files.push_back(std::move(shown_rel));
            return files.size() < limit;
        });
    }
    Json out = Json::object();
    bool more = cut || files.size() >= limit;
    out["files"] = std::move(files);
    out["more"] = more;
    return Result::ok(std::move(out));
}

Result fs_search(Native& native, const std::string& path, const std::string& query,
                 std::optional<std::uint64_t> max) {
    auto g = allowed(native, path);
    if (!g.ok()) return Result::fail(g.error);
    std::size_t limit =
        max ? static_cast<std::size_t>(std::min<std::uint64_t>(*max, kSearchMax)) : kSearchDefault;
    std::string q = lower(lossy(query));
    if (q.empty()) return Result::fail(kEmptySearch);

    Json hits = Json::array();
    Fd root(open_canonical(g.root, O_PATH | O_DIRECTORY));
    Fd dir(root ? open_beneath(root.get(), g.rel, O_PATH | O_DIRECTORY) : -1);
    // A walk cut short by its file limit may have left matches unseen.
    bool cut = false;
    // A query with a line feed can match no line.
    if (dir && q.find('\n') == std::string::npos) {
        // The walk publishes files into `files`; workers take them in order, and each finished
        // file is committed in walk order, so the hits come out exactly as a sequential scan's.
        std::vector<std::string> files;
        files.reserve(kSearchFiles);
        std::vector<FileHits> slots(kSearchFiles);
        std::vector<char> ready(kSearchFiles, 0);
        std::atomic<std::size_t> published{0}, next{0};
        std::atomic<bool> walk_done{false}, stop{false};
        std::atomic<int> waiting{0};
        std::mutex wait_lock, commit_lock;
        std::condition_variable wake;
        std::size_t cursor = 0;
        std::size_t per_file = std::max<std::size_t>(limit, 1);

        auto commit = [&](std::size_t i, FileHits&& h) {
            std::lock_guard lock(commit_lock);
            slots[i] = std::move(h);
            ready[i] = 1;
            while (!stop.load() && cursor < kSearchFiles && ready[cursor]) {
                FileHits& f = slots[cursor];
                for (auto& [line, text] : f.lines) {
                    Json hit = Json::object();
                    hit["path"] = f.path;
                    hit["line"] = line;
                    hit["text"] = std::move(text);
                    hits.push_back(std::move(hit));
                    if (hits.size() >= limit) {
                        stop.store(true);
                        break;
                    }
                }
                f = FileHits{};
                ++cursor;
            }
        };
        auto worker = [&] {
            Scratch scratch;
            try {
                while (!stop.load()) {
                    std::size_t i = next.fetch_add(1);
                    if (i >= published.load()) {
                        std::unique_lock lock(wait_lock);
                        ++waiting;
                        wake.wait(lock, [&] {
                            return i < published.load() || walk_done.load() || stop.load();
                        });
                        --waiting;
                        if (i >= published.load() || stop.load()) break;
                    }
                    FileHits h;
                    search_file(dir.get(), files[i], q, per_file, scratch, h.lines);
                    if (!h.lines.empty()) h.path = shown(joined(g.path, files[i]));
                    commit(i, std::move(h));
                }
            } catch (...) {
                stop.store(true);
            }
        };
        auto wake_all = [&] {
            { std::lock_guard lock(wait_lock); }
            wake.notify_all();
        };
        std::vector<std::thread> pool;
        unsigned n = search_threads();
        for (unsigned t = 0; t < n; ++t)
            pool.emplace_back(worker);
        // Files are handed over in small batches: waking idle workers for every single file costs
        // more than reading it.
        constexpr std::size_t kBatch = 16;
        cut = walk_folder(dir.get(), kSearchFiles, [&](const std::string& rel) {
            files.push_back(rel);
            if (files.size() - published.load() >= kBatch) {
                published.store(files.size());
                if (waiting.load() > 0) wake_all();
            }
            return !stop.load();
        });
        published.store(files.size());
        walk_done.store(true);
        wake_all();
        for (auto& t : pool)
            t.join();
    }
    Json out = Json::object();
    bool more = cut || hits.size() >= limit;
    out["hits"] = std::move(hits);
    out["more"] = more;
    return Result::ok(std::move(out));
}

} // namespace vesk::native
