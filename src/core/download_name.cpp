#include "download_name.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vesk {

namespace {

constexpr int kMaxNumber = 9999;

} // namespace

std::string download_file_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
    auto first = name.find_first_not_of(' ');
    auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

std::string numbered_name(std::string_view name, int n) {
    if (n == 0) return std::string(name);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string out(name.substr(0, dot));
    out += " (" + std::to_string(n) + ")";
    out += name.substr(dot);
    return out;
}

std::optional<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                                      std::string_view name) {
    for (int n = 0; n <= kMaxNumber; ++n) {
        std::filesystem::path path = folder / numbered_name(name, n);
        // O_EXCL makes taking the name and creating the file one step: two saves at once never
        // end up with the same name, and an existing file (or a link planted there) is never
        // opened.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace vesk
