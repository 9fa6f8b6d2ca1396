// A small EXIF reader: finds the TIFF-structured EXIF block in the containers that
// carry one and reads the two things the pipeline needs from it. Every offset and
// count is checked against the block in 64-bit arithmetic; anything malformed reads
// as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korvale::photo_db::exif {

using Bytes = std::span<const std::uint8_t>;

// The EXIF block ("II*\0" or "MM\0*" header onwards) of a JPEG (APP1 "Exif\0\0"),
// TIFF file (the file itself), PNG (eXIf chunk) or WebP (EXIF chunk).
std::optional<Bytes> find_block(Bytes file);

// IFD0 Orientation: the first value of a BYTE, SHORT or LONG entry with at least one
// value, if it is 1..8.
std::optional<int> orientation(Bytes block);

// IFD1 JPEGInterchangeFormat and JPEGInterchangeFormatLength, both LONG with at
// least one value; offsets count from the start of the block.
struct ThumbnailLocation {
    std::uint32_t offset;
    std::uint32_t length;
};
std::optional<ThumbnailLocation> thumbnail_location(Bytes block);

}  // namespace korvale::photo_db::exif
