#include "base64.hpp"

#include <glib.h>

namespace vesk {

void append_base64(std::string& out, std::string_view bytes) {
    std::size_t at = out.size();
    // The room g_base64_encode itself gives a fresh encoding (less its terminating zero).
    out.resize(at + (bytes.size() / 3 + 1) * 4);
    gint state = 0, save = 0;
    char* dst = out.data() + at;
    gsize n = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                   FALSE, dst, &state, &save);
    n += g_base64_encode_close(FALSE, dst + n, &state, &save);
    out.resize(at + n);
}

std::string base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

} // namespace vesk
