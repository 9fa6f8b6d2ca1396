/*
 * Converts photo records for the front end and reads the time texts kept in the database. Absent
 * optional values keep their key with a null, so each answer has the same set of keys.
 */
#include "photo_db/photo.hpp"

namespace korvale::photo_db {
namespace {

Json optional_time(const std::optional<time::Instant>& t) { return t ? Json(time::to_answer(*t)) : Json(nullptr); }
Json optional_int(const std::optional<int32_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json serialize_photo(const Photo& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["original_name"] = p.original_name;
    o["file_path"] = p.file_path;
    o["thumbnail_path"] = p.thumbnail_path;
    o["file_size"] = p.file_size;
    o["upload_time"] = time::to_answer(p.upload_time);
    o["last_selected_time"] = optional_time(p.last_selected_time);
    o["print_count"] = p.print_count;
    o["last_print_time"] = optional_time(p.last_print_time);
    o["print_score"] = optional_int(p.print_score);
    o["width"] = optional_int(p.width);
    o["height"] = optional_int(p.height);
    o["format"] = p.format;
    return o;
}

// The fallback reads the clock at each call, so a text that does not parse yields a different time
// on every read.
time::Instant parse_timestamp_or_now(std::string_view stored) {
    if (auto t = time::parse_rfc3339(stored)) return *t;
    return time::now();
}

}  // namespace korvale::photo_db
