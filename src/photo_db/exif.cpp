/*
 * Works in two stages: find_block picks a container walker from the leading bytes and returns a
 * view of the TIFF-structured block, then orientation and thumbnail_location parse that view
 * through Tiff, ifd_at, find and first_unsigned. The views point into the caller's bytes, so those
 * must outlive the results. The byte readers do no range test of their own, so the walkers and
 * ifd_at check a range before reading it. The functions at the end join both stages for callers
 * that hold a whole file.
 */
#include "photo_db/exif.hpp"

#include <cstring>

#include "photo_db/image.hpp"

namespace korvale::photo_db {
namespace exif {
namespace {

// The test of at comes first so that the subtraction cannot wrap below zero. A signature cut off
// by the end of the data counts as no match.
bool has_prefix(Bytes b, std::uint64_t at, const char* sig, std::size_t len) {
    return at <= b.size() && b.size() - at >= len && std::memcmp(b.data() + at, sig, len) == 0;
}

// Precondition for this and the two readers below: the caller has checked that every byte read
// lies inside b.
std::uint32_t be16(Bytes b, std::uint64_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(Bytes b, std::uint64_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t le32(Bytes b, std::uint64_t at) {
    return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at];
}

constexpr char kExifId[] = {'E', 'x', 'i', 'f', 0, 0};

std::optional<Bytes> jpeg_block(Bytes b) {
    // Starts behind the two-byte SOI marker, which find_block has matched.
    std::uint64_t i = 2;
    const std::uint64_t n = b.size();
    while (i + 1 < n) {
        if (b[i] != 0xFF) return std::nullopt;
        if (b[i + 1] == 0xFF) {  // fill byte before a marker
            ++i;
            continue;
        }
        const std::uint8_t marker = b[i + 1];
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // EOI, SOS: no more headers
        // These markers stand alone with no length field, so reading one here would take the next
        // marker for a length.
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
            i += 2;
            continue;
        }
        if (i + 4 > n) return std::nullopt;
        const std::uint64_t len = be16(b, i + 2);
        // The length counts its own two bytes but not the marker. With i = 2 and len = 16 the
        // payload starts at 6 and the segment ends at 20. A len below 2 would put the end before
        // the payload.
        if (len < 2 || i + 2 + len > n) return std::nullopt;
        const std::uint64_t payload = i + 4, end = i + 2 + len;
        // APP1 also carries other data, such as XMP. A segment without the identifier is skipped
        // and the walk goes on.
        if (marker == 0xE1 && end - payload >= sizeof kExifId && has_prefix(b, payload, kExifId, sizeof kExifId))
            return b.subspan(payload + sizeof kExifId, end - payload - sizeof kExifId);
        i = end;
    }
    return std::nullopt;
}

std::optional<Bytes> png_block(Bytes b) {
    // Chunks follow the 8-byte signature, each as length, type, data and CRC.
    std::uint64_t i = 8;
    const std::uint64_t n = b.size();
    while (i + 8 <= n) {
        const std::uint64_t len = be32(b, i);
        const std::uint64_t data = i + 8;
        // The loop condition gives data <= n, so this subtraction cannot wrap.
        if (len > n - data) return std::nullopt;
        if (has_prefix(b, i + 4, "eXIf", 4)) return b.subspan(data, len);
        if (has_prefix(b, i + 4, "IEND", 4)) return std::nullopt;
        i = data + len + 4;  // CRC
    }
    return std::nullopt;
}

std::optional<Bytes> webp_block(Bytes b) {
    if (!has_prefix(b, 8, "WEBP", 4)) return std::nullopt;
    std::uint64_t i = 12;
    const std::uint64_t n = b.size();
    while (i + 8 <= n) {
        // RIFF puts the type first and the size second, in little-endian order, the reverse of
        // PNG's layout.
        const std::uint64_t len = le32(b, i + 4);
        const std::uint64_t data = i + 8;
        if (len > n - data) return std::nullopt;
        if (has_prefix(b, i, "EXIF", 4)) {
            Bytes block = b.subspan(data, len);
            // Some writers keep the JPEG identifier in front of the block.
            if (has_prefix(block, 0, kExifId, sizeof kExifId)) block = block.subspan(sizeof kExifId);
            return block;
        }
        // RIFF pads odd chunks to an even length: with len = 5 the next header is 6 bytes after
        // data.
        i = data + len + (len & 1);
    }
    return std::nullopt;
}

// Bounds-checked reads of a TIFF-structured block in its byte order.
class Tiff {
public:
    static std::optional<Tiff> open(Bytes b) {
        // The header takes 8 bytes: byte order, the number 42 and the offset of IFD0. This check
        // is what lets callers read u32(4) right after opening.
        if (b.size() < 8) return std::nullopt;
        Tiff t{b, b[0] == 'I'};
        if (!(has_prefix(b, 0, "II", 2) || has_prefix(b, 0, "MM", 2)) || t.u16(2) != 42) return std::nullopt;
        return t;
    }

    std::uint64_t size() const { return b_.size(); }
    std::uint32_t u16(std::uint64_t at) const {
        return le_ ? (std::uint32_t{b_[at + 1]} << 8 | b_[at]) : (std::uint32_t{b_[at]} << 8 | b_[at + 1]);
    }
    std::uint32_t u32(std::uint64_t at) const { return le_ ? le32(b_, at) : be32(b_, at); }
    std::uint8_t u8(std::uint64_t at) const { return b_[at]; }

private:
    Tiff(Bytes b, bool le) : b_(b), le_(le) {}
    Bytes b_;
    bool le_;
};

enum Type : std::uint32_t { kByte = 1, kShort = 3, kLong = 4 };

struct Entry {
    std::uint32_t tag, type, count;
    std::uint64_t value_at;  // offset of the 4-byte value field
};

// An IFD's entries, if its table lies inside the block.
struct Ifd {
    std::uint64_t at = 0;
    std::uint32_t count = 0;
};

std::optional<Ifd> ifd_at(const Tiff& t, std::uint64_t at) {
    // Offset 0 means that there is no directory, which is how a chain of IFDs ends.
    if (at == 0 || at + 2 > t.size()) return std::nullopt;
    const std::uint32_t count = t.u16(at);
    // Once this holds, entry may read any k below count without further checks. The four bytes
    // after the table are not covered, so ifd1 checks those itself.
    if (at + 2 + 12ull * count > t.size()) return std::nullopt;
    return Ifd{at, count};
}

Entry entry(const Tiff& t, const Ifd& ifd, std::uint32_t k) {
    // Entries are 12 bytes each after the 2-byte count. For a directory at 8, entry 1 starts at 22
    // and its value field at 30.
    const std::uint64_t e = ifd.at + 2 + 12ull * k;
    return {t.u16(e), t.u16(e + 2), t.u32(e + 4), e + 8};
}

std::optional<Entry> find(const Tiff& t, const Ifd& ifd, std::uint32_t tag) {
    // Scans the whole table, so it does not depend on sorted tags. With duplicate tags the first
    // one wins.
    for (std::uint32_t k = 0; k < ifd.count; ++k) {
        Entry en = entry(t, ifd, k);
        if (en.tag == tag) return en;
    }
    return std::nullopt;
}

// First value of a BYTE, SHORT or LONG entry whose values all lie inside the block.
std::optional<std::uint32_t> first_unsigned(const Tiff& t, const Entry& en) {
    std::uint64_t size = 0;
    switch (en.type) {
        case kByte: size = 1; break;
        case kShort: size = 2; break;
        case kLong: size = 4; break;
        default: return std::nullopt;
    }
    if (en.count == 0) return std::nullopt;
    // 64-bit, so even four times the largest count cannot overflow.
    const std::uint64_t total = size * en.count;
    std::uint64_t at = en.value_at;
    // Up to four bytes of values sit in the value field itself, and beyond that the field holds an
    // offset. Two SHORTs (4 bytes) are inline, three (6 bytes) are not.
    if (total > 4) {
        at = t.u32(en.value_at);
        if (at > t.size() || total > t.size() - at) return std::nullopt;
    }
    switch (en.type) {
        case kByte: return t.u8(at);
        case kShort: return t.u16(at);
        default: return t.u32(at);
    }
}

std::optional<Ifd> ifd1(const Tiff& t) {
    auto ifd0 = ifd_at(t, t.u32(4));
    if (!ifd0) return std::nullopt;
    // The offset of the next directory follows the last entry. With IFD0 at 8 and two entries it
    // is at 8 + 2 + 24 = 34.
    const std::uint64_t next_at = ifd0->at + 2 + 12ull * ifd0->count;
    if (next_at + 4 > t.size()) return std::nullopt;
    return ifd_at(t, t.u32(next_at));
}

}  // namespace

std::optional<Bytes> find_block(Bytes file) {
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return jpeg_block(file);
    // TIFF offsets count from the start of the file, so the whole file serves as the block.
    if (has_prefix(file, 0, "II*\0", 4) || has_prefix(file, 0, "MM\0*", 4)) return file;
    if (has_prefix(file, 0, "\x89PNG\r\n\x1a\n", 8)) return png_block(file);
    if (has_prefix(file, 0, "RIFF", 4)) return webp_block(file);
    return std::nullopt;
}

std::optional<int> orientation(Bytes block) {
    auto t = Tiff::open(block);
    if (!t) return std::nullopt;
    auto ifd0 = ifd_at(*t, t->u32(4));
    if (!ifd0) return std::nullopt;
    auto en = find(*t, *ifd0, 0x0112);
    if (!en) return std::nullopt;
    auto v = first_unsigned(*t, *en);
    if (!v || *v < 1 || *v > 8) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<ThumbnailLocation> thumbnail_location(Bytes block) {
    auto t = Tiff::open(block);
    if (!t) return std::nullopt;
    auto ifd = ifd1(*t);
    if (!ifd) return std::nullopt;
    auto off = find(*t, *ifd, 0x0201), len = find(*t, *ifd, 0x0202);
    // Both types must be LONG here, though first_unsigned would also accept BYTE and SHORT.
    if (!off || !len || off->type != kLong || len->type != kLong) return std::nullopt;
    auto o = first_unsigned(*t, *off), l = first_unsigned(*t, *len);
    if (!o || !l) return std::nullopt;
    // The values are not yet checked against any size; embedded_exif_thumbnail does that.
    return ThumbnailLocation{*o, *l};
}

}  // namespace exif

int read_exif_orientation(Bytes bytes) {
    if (auto block = exif::find_block(bytes))
        if (auto o = exif::orientation(*block)) return *o;
    return 1;
}

std::optional<std::size_t> find_app1_segment(Bytes b) {
    if (b.size() < 7 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    const std::uint64_t n = b.size();
    std::uint64_t i = 2;
    // On each pass i + 3 lies inside the data, first through the size check above and later
    // through the test on next. Each step moves at least two bytes, so the walk ends.
    for (;;) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t t = b[i + 1];
        if (t == 0xE1) return static_cast<std::size_t>(i);
        const std::uint64_t next = (t >= 0xD0 && t <= 0xD9) ? i + 2 : i + 2 + exif::be16(b, i + 2);
        if (next + 4 >= n) return std::nullopt;
        i = next;
    }
}

std::optional<Bytes> embedded_exif_thumbnail(Bytes bytes) {
    const auto block = exif::find_block(bytes);
    // Each step runs only if the one before succeeded. A block from a PNG, WebP or TIFF gives no
    // thumbnail, because find_app1_segment wants a JPEG.
    const auto location = block ? exif::thumbnail_location(*block) : std::nullopt;
    const auto app1 = location ? find_app1_segment(bytes) : std::nullopt;
    if (!app1) return std::nullopt;
    // "Exif\0\0" and the segment's marker and length come before the TIFF header.
    const std::uint64_t start = std::uint64_t{*app1} + 10 + location->offset;
    // The sums are 64-bit and cannot wrap. With app1 = 2, offset 100 and length 50, the range is
    // 112 to 162.
    const std::uint64_t end = start + location->length;
    if (end > bytes.size()) return std::nullopt;
    return bytes.subspan(static_cast<std::size_t>(start), location->length);
}

}  // namespace korvale::photo_db
