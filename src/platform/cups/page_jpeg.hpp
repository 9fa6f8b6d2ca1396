// JPEG encoding of composed pages.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace korvale::platform::print::cups {

// Baseline JPEG (4:4:4, accurate DCT, standard tables) of tightly packed 8-bit
// RGB rows. Large pages are encoded in strips on several threads and joined
// with restart markers; the pixels decode the same either way.
korvale::Result<std::string> encode_rgb_jpeg(const uint8_t* rgb, int width, int height, int quality);

}  // namespace korvale::platform::print::cups
