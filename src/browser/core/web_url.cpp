/*
 * Turns free text into a URL with an http or https scheme. Outer white space is trimmed first,
 * then the text is taken as a full address, a bare host or a search query. Whichever address
 * results goes through the same parser and scheme check.
 */
#include "web_url.hpp"

#include <cstdint>

namespace vesk {
namespace {

// Length of the Unicode White_Space character that starts at `i`, or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    // Reads past the end give 0, so a sequence cut short matches nothing.
    auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned c = b(i);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3; // U+1680
    if (c == 0xE2 && b(i + 1) == 0x80) {
        unsigned d = b(i + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3; // U+205F
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3; // U+3000
    return 0;
}

// Length of the White_Space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    // The match must be exactly n bytes long to end at `end`: for a trailing C2 A0, n = 1 sees a
    // lone A0 and fails, n = 2 succeeds.
    for (std::size_t n = 1; n <= 3 && n <= end; ++n)
        if (space_at(s, end - n) == n) return n;
    return 0;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end)
        if (std::size_t n = space_at(s, begin); n && begin + n <= end)
            begin += n;
        else
            break;
    while (end > begin)
        if (std::size_t n = space_before(s, end); n && end - n >= begin)
            end -= n;
        else
            break;
    return s.substr(begin, end - begin);
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so that bytes from 0x80 up give a valid index into `hex`: C3 A9 becomes %C3%A9.
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::variant<Url, UrlError> web_url(std::string_view text, std::string_view search_base) {
    std::string_view t = trim(text);
    std::string address;
    // A dot alone does not make a host: "host.example/a" gets https, while "what is 3.5" also has
    // spaces and becomes q=what+is+3.5.
    if (t.find("://") != std::string_view::npos)
        address = t;
    else if (t.find('.') != std::string_view::npos && t.find(' ') == std::string_view::npos)
        address = "https://" + std::string(t);
    else
        address = std::string(search_base) + "/?q=" + urlencode(t);

    auto parsed = parse_url(address);
    // A parse error passes through unchanged; a parsed URL with another scheme, such as ftp, is
    // refused here.
    if (auto* url = std::get_if<Url>(&parsed);
        url && url->scheme != "http" && url->scheme != "https")
        return UrlError{std::string(kOnlyWebAddresses)};
    return parsed;
}

} // namespace vesk
