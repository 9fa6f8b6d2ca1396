// Builders for image pipeline tests: EXIF blocks, containers that carry them, small
// encoded images, and reading colours back from a JPEG.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <turbojpeg.h>
#include <zlib.h>

#include "photo_db/image_internal.hpp"

namespace korvale::photo_db::test {

using ByteVec = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

// Builds image inputs byte by byte and reads encoded results back as pixels. ExifBlock gathers
// entries through chained calls and build() lays them out as one block; that block then goes
// through exif_app1 and with_segments into a JPEG, or straight into png_with_exif or
// webp_with_exif. The RGB makers feed jpeg_of, while decode_jpeg and near serve to check colours
// afterwards. The container helpers splice at fixed offsets without parsing, so they need
// well-formed input of at least that length.
inline ByteVec fixture(const std::string& name) {
    std::ifstream in(std::string(KORVALE_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
    // A file that cannot be opened gives an empty vector, because the iterator is at its end from
    // the start.
    return ByteVec(std::istreambuf_iterator<char>(in), {});
}

// ByteVec is an alias of a std type, so argument-dependent lookup does not find this operator;
// callers outside the namespace must bring it in with a using.
inline ByteVec operator+(ByteVec a, const ByteVec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A plain literal stops at its first NUL. Data with embedded zeros needs a string_view of explicit
// length, as the TIFF and Exif headers below use.
inline ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// A TIFF-structured EXIF block with IFD0 and, optionally, IFD1 entries.
class ExifBlock {
public:
    // The numbers are the TIFF field type codes, and write_ifd writes them out unchanged.
    enum Type : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5 };
    explicit ExifBlock(bool little_endian = true) : le_(little_endian) {}

    // An entry whose values are given as unsigned numbers of the type's size.
    ExifBlock& ifd0(std::uint16_t tag, Type type, std::vector<std::uint32_t> values) {
        // The count is in values, not bytes. Entries are written in the order of the calls,
        // neither sorted nor checked for duplicates.
        ifd0_.push_back({tag, type, static_cast<std::uint32_t>(values.size()), values, {}});
        return *this;
    }
    ExifBlock& ifd0_ascii(std::uint16_t tag, const std::string& text) {
        // The extra one counts the closing NUL that value_bytes appends: "abc" has count 4.
        ifd0_.push_back({tag, Ascii, static_cast<std::uint32_t>(text.size() + 1), {}, text});
        return *this;
    }
    ExifBlock& ifd1(std::uint16_t tag, Type type, std::vector<std::uint32_t> values) {
        ifd1_.push_back({tag, type, static_cast<std::uint32_t>(values.size()), values, {}});
        return *this;
    }
    // IFD1 JPEGInterchangeFormat/Length pointing at these bytes, stored at the end of the block.
    ExifBlock& thumbnail(ByteVec jpeg, Type type = Long, std::optional<std::uint32_t> offset = {},
                         std::optional<std::uint32_t> length = {}) {
        thumb_ = std::move(jpeg);
        thumb_type_ = type;
        // A given offset or length is written in place of the real one, yet the JPEG bytes are
        // still appended in full, so the block can point to a wrong place or past its end.
        thumb_offset_ = offset;
        thumb_length_ = length;
        return *this;
    }

    ByteVec build() const {
        ByteVec out = le_ ? bytes(std::string_view("II*\0", 4)) : bytes(std::string_view("MM\0*", 4));
        // IFD0 starts right behind the 8-byte header. Offsets count from the header's first byte,
        // which is why out.size() can serve as an offset throughout.
        put32(out, 8);
        // Working on a copy keeps build() const and repeatable: the thumbnail entries are not
        // added to ifd1_ itself.
        auto entries1 = ifd1_;
        if (thumb_) {
            // The position is not known until IFD1 is written, so a zero holds its place and is
            // patched below.
            entries1.push_back({0x0201, thumb_type_, 1, {0}, {}});
            entries1.push_back({0x0202, thumb_type_, 1, {thumb_length_.value_or(std::uint32_t(thumb_->size()))}, {}});
        }
        const std::size_t ifd1_at = write_ifd(out, ifd0_);
        if (!entries1.empty()) {
            patch32(out, ifd1_at, static_cast<std::uint32_t>(out.size()));
            const std::size_t first = out.size() + 2;
            write_ifd(out, entries1);
            if (thumb_) {
                // The two thumbnail entries were pushed last, so the offset is always the second
                // from the end.
                const std::size_t index = entries1.size() - 2;  // JPEGInterchangeFormat
                const std::uint32_t at = thumb_offset_.value_or(static_cast<std::uint32_t>(out.size()));
                // An entry takes 12 bytes with its value at byte 8. With one Short entry in IFD0
                // and only a thumbnail in IFD1, IFD1 starts at 26, first is 28, this field is at
                // 36 and the JPEG lands at 56.
                const std::size_t field = first + 12 * index + 8;
                // A Short fills the first two bytes of the value field in either byte order.
                // patch32 would put a big-endian number into the last two, where it reads as 0.
                if (thumb_type_ == Short) {
                    ByteVec v;
                    put16(v, static_cast<std::uint16_t>(at));
                    out[field] = v[0];
                    out[field + 1] = v[1];
                } else {
                    patch32(out, field, at);
                }
                out.insert(out.end(), thumb_->begin(), thumb_->end());
            }
        }
        return out;
    }

private:
    struct Entry {
        std::uint16_t tag;
        Type type;
        std::uint32_t count;
        std::vector<std::uint32_t> values;
        std::string text;
    };

    void put16(ByteVec& o, std::uint32_t v) const {
        if (le_) o.insert(o.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else o.insert(o.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    void put32(ByteVec& o, std::uint32_t v) const {
        if (le_) o.insert(o.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
        else o.insert(o.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    // Overwrites four bytes that must already exist; the vector is not grown.
    void patch32(ByteVec& o, std::size_t at, std::uint32_t v) const {
        ByteVec t;
        put32(t, v);
        std::copy(t.begin(), t.end(), o.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ByteVec value_bytes(const Entry& e) const {
        ByteVec v;
        // Ascii entries take their bytes from text and ignore values; the other types do the
        // reverse.
        if (e.type == Ascii) {
            v.assign(e.text.begin(), e.text.end());
            v.push_back(0);
            return v;
        }
        for (auto x : e.values) {
            if (e.type == Byte) v.push_back(std::uint8_t(x));
            else if (e.type == Short) put16(v, x);
            else if (e.type == Rational) put32(v, x), put32(v, 1);
            else put32(v, x);
        }
        return v;
    }
    // Writes the IFD and its out-of-line values; returns where its next-IFD field is.
    std::size_t write_ifd(ByteVec& out, const std::vector<Entry>& entries) const {
        const std::size_t start = out.size();
        put16(out, static_cast<std::uint32_t>(entries.size()));
        // Out-of-line values begin after the count, the entries and the next-IFD field: with start
        // 8 and two entries, 8 + 2 + 24 + 4 = 38.
        std::size_t extra_at = start + 2 + 12 * entries.size() + 4;
        ByteVec extra;
        for (const auto& e : entries) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            ByteVec v = value_bytes(e);
            // Up to four bytes sit in the entry itself, left-aligned: Short 6 becomes 06 00 00 00
            // or, big-endian, 00 06 00 00. Longer values leave an offset there instead.
            if (v.size() <= 4) {
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            } else {
                put32(out, static_cast<std::uint32_t>(extra_at + extra.size()));
                extra.insert(extra.end(), v.begin(), v.end());
            }
        }
        const std::size_t next = out.size();
        // Zero ends the IFD chain; build() overwrites it when an IFD1 follows.
        put32(out, 0);
        out.insert(out.end(), extra.begin(), extra.end());
        return next;
    }

    bool le_;
    std::vector<Entry> ifd0_, ifd1_;
    // Set but empty still writes both thumbnail tags, with length 0; unset writes neither.
    std::optional<ByteVec> thumb_;
    Type thumb_type_ = Long;
    std::optional<std::uint32_t> thumb_offset_, thumb_length_;
};

// A marker segment: FF, marker, length, payload.
inline ByteVec segment(std::uint8_t marker, const ByteVec& payload) {
    // The length counts its own two bytes but not the marker, so a payload may have at most 65533
    // bytes before the 16-bit field wraps.
    const std::size_t len = payload.size() + 2;
    return ByteVec{0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)} + payload;
}
inline ByteVec exif_app1(const ByteVec& block) { return segment(0xE1, bytes(std::string_view("Exif\0\0", 6)) + block); }

// The JPEG with these segments put right after its SOI.
inline ByteVec with_segments(const ByteVec& jpeg, const ByteVec& segments) {
    ByteVec out(jpeg.begin(), jpeg.begin() + 2);
    out = out + segments;
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A PNG with an eXIf chunk after IHDR.
inline ByteVec png_with_exif(const ByteVec& png, const ByteVec& block) {
    ByteVec chunk{std::uint8_t(block.size() >> 24), std::uint8_t(block.size() >> 16), std::uint8_t(block.size() >> 8),
                  std::uint8_t(block.size())};
    ByteVec body = bytes("eXIf") + block;
    // The CRC covers the chunk type and data but not the length field, hence the separate body.
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    chunk = chunk + body + ByteVec{std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)};
    // Signature, IHDR length and type, IHDR data, IHDR CRC: 33 bytes.
    const std::size_t after_ihdr = 8 + 8 + 13 + 4;
    ByteVec out(png.begin(), png.begin() + after_ihdr);
    out = out + chunk;
    out.insert(out.end(), png.begin() + after_ihdr, png.end());
    return out;
}

// A WebP with an EXIF chunk appended (the RIFF size updated).
inline ByteVec webp_with_exif(ByteVec webp, const ByteVec& block) {
    const std::uint32_t n = static_cast<std::uint32_t>(block.size());
    webp = webp + bytes("EXIF") + ByteVec{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)} + block;
    // RIFF chunks are padded to an even size. The pad byte is left out of the chunk's own size but
    // counts in the RIFF size, so it must be added before that is computed.
    if (n & 1) webp.push_back(0);
    const std::uint32_t riff = static_cast<std::uint32_t>(webp.size() - 8);
    for (int i = 0; i < 4; ++i) webp[4 + i] = std::uint8_t(riff >> (8 * i));
    return webp;
}

// A w x h 8-bit RGB image: one colour, or a different colour in each quadrant.
inline ByteVec solid_rgb(std::uint32_t w, std::uint32_t h, Rgb c) {
    ByteVec px(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); i += 3)
        px[i] = std::uint8_t(c[0]), px[i + 1] = std::uint8_t(c[1]), px[i + 2] = std::uint8_t(c[2]);
    return px;
}
inline ByteVec quadrants_rgb(std::uint32_t w, std::uint32_t h, Rgb tl, Rgb tr, Rgb bl, Rgb br) {
    ByteVec px(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // With odd sizes the middle row and column go to the bottom and right: for w = 5,
            // columns 0 and 1 are left, 2 to 4 right.
            const Rgb& c = y < h / 2 ? (x < w / 2 ? tl : tr) : (x < w / 2 ? bl : br);
            for (int k = 0; k < 3; ++k) px[(std::size_t(y) * w + x) * 3 + k] = std::uint8_t(c[k]);
        }
    return px;
}

inline ByteVec jpeg_of(std::uint32_t w, std::uint32_t h, const ByteVec& rgb, int quality = 95) {
    return encode_jpeg(rgb.data(), w, h, quality).value();
}

// A decoded JPEG as 8-bit RGB.
struct Pixels {
    int width = 0, height = 0;
    ByteVec rgb;
    // Coordinates are not checked, and a failed decode has no pixels at all, so check the size
    // first.
    Rgb at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
inline Pixels decode_jpeg(const ByteVec& jpeg) {
    Pixels p;
    tjhandle d = tjInitDecompress();
    int sub = 0, cs = 0;
    if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &p.width, &p.height, &sub, &cs) == 0) {
        p.rgb.resize(std::size_t(p.width) * p.height * 3);
        // Pitch 0 means tightly packed rows, matching the buffer size and at().
        if (tjDecompress2(d, jpeg.data(), jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0) != 0)
            p = Pixels{};
    }
    tjDestroy(d);
    return p;
}

// Compares each channel on its own, with slack because JPEG is lossy.
inline bool near(Rgb a, Rgb b, int tolerance = 24) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > tolerance) return false;
    return true;
}

}  // namespace korvale::photo_db::test
