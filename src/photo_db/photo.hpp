// A library photo as stored in the table `photos` and as answered to the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/time.hpp"

namespace korvale::photo_db {

struct Photo {
    std::string id;              // version-4 UUID, also the base of the file names
    std::string original_name;   // as the importing road gave it
    std::string file_path;       // photos folder / "<id>.<stored format>"
    std::string thumbnail_path;  // photos folder / "thum_<id>.jpg"
    int64_t file_size = 0;       // bytes of the stored photo
    time::Instant upload_time;
    std::optional<time::Instant> last_selected_time;
    int32_t print_count = 0;
    std::optional<time::Instant> last_print_time;
    std::optional<int32_t> print_score;
    std::optional<int32_t> width;   // pixels after the EXIF orientation
    std::optional<int32_t> height;
    std::string format;             // the format hint given when it was added
};

// Every photo of the library, newest upload first, with their number and the
// sum of their file sizes.
struct PhotoList {
    std::vector<Photo> photos;
    int64_t total_count = 0;
    int64_t total_size = 0;
};

// The 13 keys in declared order; times as RFC 3339 ending in "Z"; absent values null.
Json serialize_photo(const Photo& photo);

// A stored time: RFC 3339 converted to UTC, or the current time when the text
// does not parse (e.g. SQLite's CURRENT_TIMESTAMP text, which has no offset).
time::Instant parse_timestamp_or_now(std::string_view stored);

}  // namespace korvale::photo_db
