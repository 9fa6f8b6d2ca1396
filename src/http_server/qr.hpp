// The QR code of the upload server's address, as a PNG data URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace korvale::http_server {

constexpr int QR_MODULE_PIXELS = 8;

// This computer's IPv4 address on the local network: the source address the
// system chooses for a route to a public host (a UDP connect, which sends
// nothing). Nothing when there is no route or only a loopback one.
std::optional<std::string> local_ipv4_address();

// Whether a source address (host byte order) may be shown: not 0.0.0.0, not 127.x.x.x.
bool usable_local_address(uint32_t address);

// An 8-bit grey image: 0 for dark modules, 255 for light, no quiet zone.
struct QrImage {
    int side = 0;
    std::vector<uint8_t> pixels;  // side * side, row by row
};

// Level M, the smallest version that holds the text; errors are the encoder's text.
Result<QrImage> render_qr(std::string_view text);
// Errors are the PNG encoder's text.
Result<std::string> encode_grey_png(const QrImage& image);

// "data:image/png;base64,..." or "Failed to generate QR code: {e}" / "Failed to encode PNG: {e}".
Result<std::string> qr_png_data_url(std::string_view text);

}  // namespace korvale::http_server
