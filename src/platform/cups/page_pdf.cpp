/*
 * Builds a PDF 1.4 file in memory from pages that each consist of one JPEG. encode_jpeg compresses
 * a canvas, place_page turns its pixel geometry into points on the sheet, and write_pdf strings
 * the pages together and ends with a table of byte offsets. The JPEG bytes go in unchanged, so the
 * pixel size that place_page takes from the geometry has to match the canvas that was encoded.
 */
#include "platform/cups/page_pdf.hpp"

#include <cstdio>

#include "common/number_text.hpp"
#include "platform/cups/page_jpeg.hpp"

namespace korvale::platform::print::cups {
namespace {

std::string num(double v) { return number_text::trimmed(v, 4); }

// A PDF text string: a literal for printable ASCII, else UTF-16BE with a byte order mark.
std::string pdf_text(const std::string& utf8) {
    // One byte outside the range, be it a newline or part of an accented letter, sends the whole
    // string down the UTF-16 path.
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c < 0x20 || c > 0x7E) ascii = false;
    if (ascii) {
        std::string out = "(";
        for (char c : utf8) {
            // A bare parenthesis or backslash could end or alter the literal, so a(b) is written
            // as (a\(b\)).
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        return out + ")";
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out = "<FEFF";
    // Writes one UTF-16 unit as four hex digits, highest first: 0xE9 becomes 00E9.
    auto unit = [&](uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // A byte that starts no sequence, or a sequence cut off by the end of the string, stays
        // U+FFFD and uses up one byte, so the loop advances without reading past the end.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            cp = ((b & 0x1Fu) << 6) | (utf8[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
            cp = ((b & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3F);
            n = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
            cp = ((b & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
                 (utf8[i + 3] & 0x3F);
            n = 4;
        }
        i += n;
        // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
        // and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out + ">";
}

}  // namespace

korvale::Result<std::string> encode_jpeg(const PageCanvas& canvas, int quality) {
    return encode_rgb_jpeg(canvas.pixels(), canvas.width(), canvas.height(), quality);
}

PdfPage place_page(std::string jpeg, const Geometry& g, const Media& paper, bool landscape) {
    PdfPage p;
    p.jpeg = std::move(jpeg);
    p.pixel_width = g.printable_width;
    p.pixel_height = g.printable_height;
    // Paper sizes are in hundredths of a millimetre, 2540 to the inch: 21000 becomes about 595.28
    // points.
    p.sheet_width = paper.width * 72.0 / 2540.0;
    p.sheet_height = paper.length * 72.0 / 2540.0;
    p.landscape = landscape;
    // A landscape page stands on the sheet's long or short side swapped, so its height is the
    // sheet's width.
    const double page_height = landscape ? p.sheet_width : p.sheet_height;
    p.width = g.printable_width * 72.0 / g.dpi_x;
    p.height = g.printable_height * 72.0 / g.dpi_y;
    p.x = g.offset_x * 72.0 / g.dpi_x;
    // The offset counts from the top but PDF measures from the bottom: on a 792 point page, an 18
    // point offset and a 756 point image give y = 18.
    p.y = page_height - g.offset_y * 72.0 / g.dpi_y - p.height;
    return p;
}

std::string write_pdf(const std::vector<PdfPage>& pages, const std::string& title) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    size_t images = 0;
    for (const auto& p : pages) images += p.jpeg.size();
    out.reserve(images + 1024 * (pages.size() + 4));  // one copy of each page, no regrowing
    std::vector<size_t> offsets;  // of objects 1..n
    // Call this right before appending the object's text, because the current length of out
    // becomes its xref offset.
    auto begin_object = [&](size_t number) {
        if (offsets.size() < number) offsets.resize(number);
        offsets[number - 1] = out.size();
        out += std::to_string(number) + " 0 obj\n";
    };
    // 1 catalog, 2 page tree, 3 info, then per page: page, image, contents.
    const size_t first = 4;
    // Page 0 gets objects 4, 5 and 6, page 1 gets 7, 8 and 9; the page tree relies on this before
    // the pages are written.
    auto page_obj = [&](size_t i) { return first + 3 * i; };

    begin_object(1);
    out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    begin_object(2);
    out += "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < pages.size(); ++i) out += (i ? " " : "") + std::to_string(page_obj(i)) + " 0 R";
    out += "] /Count " + std::to_string(pages.size()) + " >>\nendobj\n";
    begin_object(3);
    out += "<< /Title " + pdf_text(title) + " /Producer (Korvale) >>\nendobj\n";

    for (size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& p = pages[i];
        const size_t n = page_obj(i);
        begin_object(n);
        out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.sheet_width) + " " + num(p.sheet_height) +
               "] /Resources << /XObject << /Im0 " + std::to_string(n + 1) + " 0 R >> >> /Contents " +
               std::to_string(n + 2) + " 0 R >>\nendobj\n";
        begin_object(n + 1);
        out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.pixel_width) + " /Height " +
               std::to_string(p.pixel_height) +
               " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
               std::to_string(p.jpeg.size()) + " >>\nstream\n";
        out += p.jpeg;
        // The newline before endstream is not counted in the Length above.
        out += "\nendstream\nendobj\n";
        std::string content = "q\n";
        // Maps (x, y) of the page to (sheet_width - y, x) on the sheet, so the page's top runs
        // along the sheet's left edge. It must precede the placement matrix, since a later cm acts
        // on the coordinates first.
        if (p.landscape) content += "0 1 -1 0 " + num(p.sheet_width) + " 0 cm\n";
        // An image fills the unit square, so this matrix scales it to its size in points and moves
        // it into place.
        content += num(p.width) + " 0 0 " + num(p.height) + " " + num(p.x) + " " + num(p.y) + " cm\n/Im0 Do\nQ\n";
        begin_object(n + 2);
        out += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n";
    }

    const size_t xref = out.size();
    // Entry 0 is the head of the free list that the format requires, which is why both counts are
    // one above the number of objects.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each xref entry must be exactly 20 bytes, including the space before the newline, as
        // readers seek by entry number.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace korvale::platform::print::cups
