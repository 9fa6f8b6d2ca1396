// Bytes from the kernel's random source, for keys and tokens.
#pragma once

#include <cstddef>

namespace korvale {

// Fills `out` completely; a random source that fails is fatal.
void fill_random(unsigned char* out, std::size_t size);

}  // namespace korvale
