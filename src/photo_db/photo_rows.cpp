// Reading and writing photo rows.
#include "common/utf8.hpp"
#include "photo_db/photo_database.hpp"
#include "photo_db/sqlite.hpp"

namespace korvale::photo_db {
namespace fs = std::filesystem;
namespace {

// The order is a contract with photo_from_row, which reads by position from 0 for id to 12 for
// format; change both together.
constexpr const char* kPhotoColumns =
    "id, original_name, file_path, thumbnail_path, file_size, upload_time, last_selected_time, print_count, "
    "last_print_time, print_score, width, height, format";

// NULL means the event never happened and stays empty; text that does not parse becomes the
// current time instead of an error.
AppResult<std::optional<time::Instant>> optional_time(const sqlite::Statement& st, int col) {
    KV_TRY(text, st.optional_text(col));
    if (!text) return std::optional<time::Instant>{};
    return std::optional<time::Instant>(parse_timestamp_or_now(*text));
}

// Maps a row of kPhotoColumns, each value with its strict storage class.
AppResult<Photo> photo_from_row(const sqlite::Statement& st) {
    Photo p;
    KV_READ(p.id, st.text(0));
    KV_READ(p.original_name, st.text(1));
    KV_READ(p.file_path, st.text(2));
    KV_READ(p.thumbnail_path, st.text(3));
    KV_READ(p.file_size, st.int64(4));
    std::string upload;
    KV_READ(upload, st.text(5));
    // An upload time that is text but not RFC 3339 does not fail the row; it reads as now.
    p.upload_time = parse_timestamp_or_now(upload);
    KV_READ(p.last_selected_time, optional_time(st, 6));
    KV_READ(p.print_count, st.int32(7));
    KV_READ(p.last_print_time, optional_time(st, 8));
    KV_READ(p.print_score, st.optional_int32(9));
    KV_READ(p.width, st.optional_int32(10));
    KV_READ(p.height, st.optional_int32(11));
    KV_READ(p.format, st.text(12));
    return p;
}

}  // namespace

// Id "ab" with format "png" gives "ab.png" in the folder.
fs::path photo_file_path(const fs::path& photos_dir, std::string_view id, std::string_view stored_format) {
    return photos_dir / (std::string(id) + "." + std::string(stored_format));
}

// The extension is fixed, as thumbnails are JPEG whatever the photo's format.
fs::path thumbnail_file_path(const fs::path& photos_dir, std::string_view id) {
    return photos_dir / ("thum_" + std::string(id) + ".jpg");
}

AppResult<Photo> PhotoDatabase::get_photo(std::string_view id) {
    KV_TRY(row, conn_.query_row(std::string("SELECT ") + kPhotoColumns + " FROM photos WHERE id = ?", id));
    return photo_from_row(row);
}

// Sorting compares the stored texts, not parsed times, so a row whose time falls back to now keeps
// the place its text gives it. A failed step or row drops the photos collected so far and returns
// the error.
AppResult<PhotoList> PhotoDatabase::list_photos() {
    KV_TRY(st, conn_.prepare(std::string("SELECT ") + kPhotoColumns + " FROM photos ORDER BY upload_time DESC"));
    PhotoList list;
    for (;;) {
        KV_TRY(row, st.step());
        // An empty step result marks the end of the rows, as distinct from an error.
        if (!row) break;
        KV_TRY(photo, photo_from_row(st));
        // Wraps instead of overflowing on a table written by hand.
        list.total_size = static_cast<int64_t>(static_cast<uint64_t>(list.total_size) +
                                               static_cast<uint64_t>(photo.file_size));
        list.photos.push_back(std::move(photo));
    }
    list.total_count = static_cast<int64_t>(list.photos.size());
    return list;
}

// The values must follow the order of the column list. Print and selection columns are left to the
// table's defaults. A path with invalid UTF-8 is stored with replacement characters, so its text
// no longer names the same file.
AppStatus PhotoDatabase::insert_photo_row(const NewPhotoRow& row) {
    KV_CHECK(conn_.execute(
        "INSERT INTO photos (id, original_name, file_path, thumbnail_path, file_size, upload_time, width, height, "
        "format) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.original_name, utf8::lossy(row.file_path.native()), utf8::lossy(row.thumbnail_path.native()),
        row.file_size, time::to_stored(row.upload_time), row.width, row.height, row.format));
    return {};
}

}  // namespace korvale::photo_db
