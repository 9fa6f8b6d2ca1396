/*
 * Turns a text into a QR code picture packed as a data URL, and finds the IPv4 address this
 * computer would use towards the outside. qr_png_data_url runs the chain: render_qr draws the
 * pixels, encode_grey_png compresses them, and the result is base64-encoded; the first step that
 * fails ends the chain with its error text. The PNG callbacks hand their results back through a
 * PngWriter on the encoder's stack. The address lookup shares no state with the drawing.
 */
#include "common/unique_fd.hpp"
#include "http_server/qr.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <qrencode.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <memory>

#include "common/base64.hpp"
#include "common/handle.hpp"
#include "common/os_error.hpp"

namespace korvale::http_server {

namespace {

// A public host the system is asked to route to; nothing is ever sent there.
constexpr const char* ROUTE_PROBE_ADDRESS = "8.8.8.8";
constexpr uint16_t ROUTE_PROBE_PORT = 80;


}  // namespace

bool usable_local_address(uint32_t address) { return address != 0 && (address >> 24) != 127; }

std::optional<std::string> local_ipv4_address() {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(ROUTE_PROBE_PORT);
    if (::inet_pton(AF_INET, ROUTE_PROBE_ADDRESS, &probe.sin_addr) != 1) return std::nullopt;
    // The bind above leaves the address as the wildcard, and connecting makes the system fill in a
    // real source address, so getsockname must come after this call.
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0) return std::nullopt;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    if (local.ss_family != AF_INET) return std::nullopt;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    if (!usable_local_address(ntohl(v4->sin_addr.s_addr))) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

Result<QrImage> render_qr(std::string_view text) {
    const std::string input(text);
    // The encoder takes a C string and would stop at the first zero byte, so "ab", a zero byte and
    // "cd" would silently become a code for "ab".
    if (input.find('\0') != std::string::npos) return err(os_error_text(EINVAL));
    // Cleared so that an error left by some earlier call is not reported as the encoder's; if the
    // encoder sets none, EINVAL stands in.
    errno = 0;
    Handle<QRcode, QRcode_free> code(QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) return err(os_error_text(errno ? errno : EINVAL));
    QrImage image;
    const int width = code->width;
    image.side = width * QR_MODULE_PIXELS;
    // Starts all light, so the loops paint dark modules only. A code 21 modules wide gives a side
    // of 168 pixels and 28224 bytes.
    image.pixels.assign(static_cast<size_t>(image.side) * static_cast<size_t>(image.side), 255);
    for (int r = 0; r < width; ++r) {
        for (int c = 0; c < width; ++c) {
            // The lowest bit of a module's byte says whether it is dark; the other bits describe
            // its role in the code and are ignored.
            if (!(code->data[r * width + c] & 1)) continue;
            for (int y = r * QR_MODULE_PIXELS; y < (r + 1) * QR_MODULE_PIXELS; ++y) {
                uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.side);
                // The module at row 1, column 2 fills pixel rows 8 to 15 and columns 16 to 23.
                std::fill(row + c * QR_MODULE_PIXELS, row + (c + 1) * QR_MODULE_PIXELS, uint8_t{0});
            }
        }
    }
    return image;
}

namespace {

struct PngWriter {
    std::string out;
    std::string error;
};

// libpng requires that an error handler does not return. The message is copied first, then the
// jump lands at the setjmp in encode_grey_png.
void png_error_fn(png_structp png, png_const_charp message) {
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    if (w) w->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

void png_write_fn(png_structp png, png_bytep data, png_size_t length) {
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    w->out.append(reinterpret_cast<const char*>(data), length);
}

void png_flush_fn(png_structp) {}

}  // namespace

Result<std::string> encode_grey_png(const QrImage& image) {
    // The row loop below computes pointers from side alone, so a mismatch would make libpng read
    // past the end of pixels.
    if (image.side <= 0 || image.pixels.size() != static_cast<size_t>(image.side) * static_cast<size_t>(image.side))
        return err(std::string("image size does not match its pixels"));
    PngWriter writer;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, png_error_fn, png_warning_fn);
    if (!png) return err(std::string("cannot create the PNG writer"));
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return err(std::string("cannot create the PNG header"));
    }
    // Reached a second time, with a nonzero result, when png_error_fn jumps. Keep objects with
    // destructors out of the code from here to png_write_end, since the jump would skip them, and
    // do not reassign png or info there.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return err(writer.error.empty() ? std::string("unknown error") : writer.error);
    }
    png_set_write_fn(png, &writer, png_write_fn, png_flush_fn);
    const auto side = static_cast<png_uint_32>(image.side);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.side; ++y)
        png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.side));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(writer.out);
}

Result<std::string> qr_png_data_url(std::string_view text) {
    auto image = render_qr(text);
    if (!image) return err("Failed to generate QR code: " + image.error());
    auto png = encode_grey_png(*image);
    if (!png) return err("Failed to encode PNG: " + png.error());
    return "data:image/png;base64," + base64::encode(*png);
}

}  // namespace korvale::http_server
