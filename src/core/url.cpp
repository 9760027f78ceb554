/*
 * Splits address text into its parts and normalises host, port and path, so that different
 * spellings of one address can be compared as text. parse_url cuts from the outside in: fragment,
 * query, authority, then the user part and port around the host. The host goes through parse_host,
 * which passes numeric ones on to parse_ipv4, and the path through normalise_path. The first
 * failure ends the parse with a UrlError, which try_parse_url turns into nullopt; href and origin
 * join the parts again.
 */
#include "url.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace vesk {
namespace {

// Also the base of is_special: a scheme with a default port gets the web rules for slashes, hosts
// and paths.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return default_port(scheme) || scheme == "file";
}

char lower(char c) {
    // The cast matters, as tolower is undefined for a negative char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool in_set(unsigned char c, std::string_view set) {
    return set.find(static_cast<char>(c)) != set.npos;
}

// Percent-encodes what the path, query or fragment may not carry as it stands.
std::string encode(std::string_view s, std::string_view extra) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Works byte by byte, so "é" in UTF-8 becomes %C3%A9. No caller lists the percent sign in
        // extra, so escapes already in the text are not encoded twice.
        if (c <= 0x20 || c >= 0x7F || in_set(c, extra)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One IPv4 part in decimal, octal (leading 0) or hex (0x); nullopt when not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view p) {
    if (p.empty()) return std::nullopt;
    int base = 10;
    if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        base = 16, p.remove_prefix(2);
    else if (p.size() >= 2 && p[0] == '0')
        base = 8, p.remove_prefix(1);
    // A bare "0x" counts as zero.
    if (p.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : p) {
        int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c)) ? lower(c) - 'a' + 10
                                                               : 99;
        if (d >= base) return std::nullopt;
        n = n * base + d;
        if (n > 0xFFFFFFFFull * 256) n = 0xFFFFFFFFull * 256; // saturate; range checked below
    }
    return n;
}

// The host's dot-separated labels; one trailing dot ends the last label without adding one.
std::vector<std::string_view> dot_parts(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i)
        if (i == host.size() || host[i] == '.')
            parts.push_back(host.substr(start, i - start)), start = i + 1;
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

// Tells whether a host must be read as IPv4. An all-digit last label counts even when it is no
// valid number: "a.09" is sent to parse_ipv4 and refused there instead of passing as a domain
// name. dot_parts gives at least one part, so back() is valid.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts = dot_parts(host);
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return true;
    return ipv4_number(last).has_value();
}

std::variant<std::string, UrlError> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = dot_parts(host);
    if (parts.size() > 4) return UrlError{"invalid IPv4 address"};
    std::vector<std::uint64_t> nums;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return UrlError{"invalid IPv4 address"};
        nums.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < nums.size(); ++i)
        if (nums[i] > 255) return UrlError{"invalid IPv4 address"};
    // The last number fills all the bytes that the earlier ones leave. "127.1" has two parts, so
    // the limit is 1 << 24, and 1 + (127 << 24) is written as 127.0.0.1. With four parts the limit
    // is 256.
    std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
    if (nums.back() >= limit) return UrlError{"invalid IPv4 address"};
    std::uint64_t v = nums.back();
    for (std::size_t i = 0; i + 1 < nums.size(); ++i)
        v += nums[i] << (8 * (3 - i));
    return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

std::variant<std::string, UrlError> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return UrlError{"invalid IPv6 address"};
        std::string inner(input.substr(1, input.size() - 2));
        unsigned char buf[16];
        // The round trip through the binary form gives one spelling for each address:
        // "[0:0:0:0:0:0:0:1]" becomes "[::1]".
        if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) return UrlError{"invalid IPv6 address"};
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, buf, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    if (!special) {
        // The length is passed because the set begins with a zero byte, which would otherwise end
        // it. Hosts of these schemes keep their letter case.
        for (unsigned char c : input)
            if (in_set(c, std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)))
                return UrlError{"invalid domain character"};
        return encode(input, "");
    }
    // Decoding comes before every check below, so an escaped spelling is judged by what it stands
    // for: "%3127.1" is read as "127.1", and "a%2Fb" is refused for its slash.
    std::string domain = percent_decode(input);
    bool ascii = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::transform(domain.begin(), domain.end(), domain.begin(), lower);
    } else {
        char* out = nullptr;
        int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK) return UrlError{"invalid international domain name"};
        // The library allocated the result, so it is copied before it is freed.
        domain = out;
        idn2_free(out);
    }
    if (domain.empty()) return UrlError{"empty host"};
    // A percent sign still here began no valid escape, so "a%zz" is refused.
    for (unsigned char c : domain)
        if (c <= 0x20 || c == 0x7F || in_set(c, "#%/:<>?@[\\]^|"))
            return UrlError{"invalid domain character"};
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// Resolves dot segments, also when their dots are escaped. "/a/./b/../c" becomes "/a/c", and a
// ".." at the root is dropped. The path must start with a slash, because the scan begins at index
// 1.
void normalise_path(std::string& path) {
    std::vector<std::string> out;
    std::size_t i = 1; // path starts with "/"
    bool trailing = false;
    // Reaching i == size lets the empty segment after a final slash through, so "/a/" keeps that
    // slash.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        std::string l = seg;
        std::transform(l.begin(), l.end(), l.begin(), lower);
        bool last = j == path.size();
        if (l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e") {
            if (!out.empty()) out.pop_back();
            // A dot segment at the end leaves a directory: "/a/b/.." becomes "/a/", not "/a".
            trailing = last;
        } else if (l == "." || l == "%2e") {
            trailing = last;
        } else {
            out.push_back(seg);
            trailing = false;
        }
        i = j + 1;
    }
    std::string r;
    for (auto& s : out)
        r += "/" + s;
    if (trailing || r.empty()) r += "/";
    path = r;
}

} // namespace

// Decodes once, from left to right: "%2541" gives "%41". A percent sign without two hex digits
// after it is copied as it stands, and the digit checks keep stoi from throwing.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Url::href() const {
    std::string s = scheme + ":";
    // An absent host and an empty one differ: only the absent one leaves out the two slashes, as
    // in "mailto:x".
    if (host) {
        s += "//";
        if (!userinfo.empty()) s += userinfo + "@";
        s += *host;
        if (port) s += ":" + std::to_string(*port);
    }
    s += path;
    if (query) s += "?" + *query;
    if (fragment) s += "#" + *fragment;
    return s;
}

// Leaves the user part out, and answers an empty string for an address without a host.
std::string Url::origin() const {
    if (!host) return {};
    std::string s = scheme + "://" + *host;
    if (port) s += ":" + std::to_string(*port);
    return s;
}

std::variant<Url, UrlError> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
        raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
        raw.remove_suffix(1);
    std::string in;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') in += c;

    Url url;
    std::size_t colon = in.find(':');
    // A scheme must come first and start with a letter, since there is no base address to resolve
    // against.
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(in[0])))
        return UrlError{"relative URL without a base"};
    for (std::size_t i = 0; i < colon; ++i) {
        char c = in[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return UrlError{"relative URL without a base"};
        url.scheme += lower(c);
    }
    std::string rest = in.substr(colon + 1);
    bool special = is_special(url.scheme);

    // Fragment and query first, so the authority and path see neither.
    if (auto h = rest.find('#'); h != std::string::npos) {
        url.fragment = encode(rest.substr(h + 1), " \"<>`");
        rest.resize(h);
    }
    auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    // The fragment is already gone, so "/a#b?c" has no query. A question mark with nothing after
    // it gives an empty query, which href still writes.
    std::size_t q = rest.find('?');
    std::string before = q == std::string::npos ? rest : rest.substr(0, q);
    if (q != std::string::npos)
        url.query = encode(rest.substr(q + 1), special ? " \"#<>'" : " \"#<>");

    // Web schemes have an authority even without slashes, so "https:a.example/x" has the host
    // a.example. Other schemes and file need two slashes.
    bool authority = special && url.scheme != "file"
                         ? true
                         : before.size() >= 2 && slash(before[0]) && slash(before[1]);
    if (!authority) {
        if (url.scheme == "file") return UrlError{"relative URL without a base"};
        // Without an authority the rest stays one path and host remains unset.
        url.path = encode(before, "");
        if (!before.empty() && before[0] == '/') normalise_path(url.path);
        return url;
    }
    std::size_t i = 0;
    while (i < before.size() && slash(before[i]))
        ++i;
    std::size_t end = i;
    while (end < before.size() && !slash(before[end]))
        ++end;
    std::string auth = before.substr(i, end - i);
    std::string path = before.substr(end);
    if (auto at = auth.rfind('@'); at != std::string::npos) {
        url.userinfo = encode(auth.substr(0, at), " \"#<>?`{}/:;=@[\\]^|");
        if (auto c = url.userinfo.find("%3A"); c != std::string::npos)
            url.userinfo.replace(c, 3, ":");
        auth = auth.substr(at + 1);
    }
    std::string hostpart = auth;
    std::size_t port_at = std::string::npos;
    // Colons inside the brackets belong to the IPv6 address; only one right after the closing
    // bracket starts a port.
    if (!auth.empty() && auth[0] == '[') {
        auto close = auth.find(']');
        if (close != std::string::npos && close + 1 < auth.size() && auth[close + 1] == ':')
            port_at = close + 1;
    } else {
        // The first colon ends the host: "a.b:80:90" has a bad port, not a bad host.
        port_at = auth.find(':');
    }
    if (port_at != std::string::npos) {
        hostpart = auth.substr(0, port_at);
        std::string p = auth.substr(port_at + 1);
        // A colon with no digits after it means the same as no port.
        if (!p.empty()) {
            if (!std::all_of(p.begin(), p.end(),
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                return UrlError{"invalid port number"};
            auto n = std::strtoull(p.c_str(), nullptr, 10);
            if (p.size() > 5 || n > 65535) return UrlError{"invalid port number"};
            if (default_port(url.scheme) != static_cast<std::uint16_t>(n))
                url.port = static_cast<std::uint16_t>(n);
        }
    }
    if (hostpart.empty()) {
        if (special && url.scheme != "file") return UrlError{"empty host"};
        url.host = "";
    } else {
        auto h = parse_host(hostpart, special);
        if (auto* e = std::get_if<UrlError>(&h)) return *e;
        url.host = std::get<std::string>(h);
        if (url.scheme == "file" && url.host == "localhost") url.host = "";
    }
    // Must come before normalise_path, which splits on forward slashes only: "/a\..\b" becomes
    // "/b" for a web scheme.
    if (special) std::replace(path.begin(), path.end(), '\\', '/');
    url.path = encode(path, " \"#<>?`{}");
    // A web address without a path gets "/", while other schemes keep an empty path empty.
    if (special || !url.path.empty()) {
        if (url.path.empty() || url.path[0] != '/') url.path.insert(0, "/");
        normalise_path(url.path);
    }
    return url;
}

// For callers that need no reason for a refusal; the parsed value is moved out of the local
// variant.
std::optional<Url> try_parse_url(std::string_view input) {
    auto r = parse_url(input);
    if (auto* u = std::get_if<Url>(&r)) return std::move(*u);
    return std::nullopt;
}

} // namespace vesk
