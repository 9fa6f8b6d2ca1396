// The EXIF reader and the JPEG marker walk on any bytes: no over-read (ASan), results
// inside the input and within their ranges.
#include <cstdint>
#include <cstdlib>

#include "photo_db/exif.hpp"
#include "photo_db/image.hpp"

using namespace korvale::photo_db;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes bytes(data, size);
    const int o = read_exif_orientation(bytes);
    if (o < 1 || o > 8) std::abort();

    if (auto at = find_app1_segment(bytes))
        if (*at + 1 >= size || data[*at] != 0xFF || data[*at + 1] != 0xE1) std::abort();

    if (auto block = exif::find_block(bytes))
        if (block->data() < data || block->data() + block->size() > data + size) std::abort();
    // The embedded thumbnail the pipeline would decode lies inside the input.
    if (auto thumbnail = embedded_exif_thumbnail(bytes))
        if (thumbnail->data() < data || thumbnail->size() > size ||
            thumbnail->data() + thumbnail->size() > data + size)
            std::abort();
    // The input as a bare TIFF-structured block.
    if (auto v = exif::orientation(bytes))
        if (*v < 1 || *v > 8) std::abort();
    (void)exif::thumbnail_location(bytes);

    const std::string token = normalize_format("", "", bytes);
    if (token != "jpg" && token != "png" && token != "gif" && token != "webp" && token != "tif" && token != "bmp")
        std::abort();
    return 0;
}
