// Secrets and nonces from the kernel's random source.
#pragma once

#include <cstddef>
#include <string>

namespace vesk {

// `bytes` random bytes as lower-case hexadecimal (twice as many characters).
std::string random_hex(std::size_t bytes);

} // namespace vesk
