/*
 * Draws random bytes from getrandom and writes each as two hex digits, high half first.
 */
#include "random.hpp"

#include <sys/random.h>

#include <algorithm>

namespace vesk {

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        // A call may give fewer bytes than asked, so got marks where the next one continues.
        ssize_t n = getrandom(raw.data() + got, std::min<std::size_t>(256, bytes - got), 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw)
        out += hex[b >> 4], out += hex[b & 15];
    return out;
}

} // namespace vesk
