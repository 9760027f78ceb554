// Standard base64 ("+", "/", "=" padding, no line breaks) for data addresses, terminal output
// and screen pictures, all through GLib's encoder.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Appends the base64 of `bytes` to `out`. GLib writes straight into `out`, so a large chunk is
// encoded without a second buffer or copy.
void append_base64(std::string& out, std::string_view bytes);

std::string base64(std::string_view bytes);

} // namespace vesk
