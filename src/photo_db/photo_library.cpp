/*
 * Carries out listing, deletion, usage records and the path report on an open photo database.
 * Deletions read the rows first, because these hold the paths of the files, then remove the files
 * and last the rows. File failures there are logged or ignored and do not stop the work, while
 * database failures end the call.
 */
#include "photo_db/photo_library.hpp"

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/time.hpp"
#include "photo_db/large_thumbnail.hpp"
#include "photo_db/photo_files.hpp"

namespace korvale::photo_db {
namespace {

// The placeholders take, in order, the time, the score as text, the score itself and the id. The
// text "NULL" marks an absent score and keeps the stored one; a score of 0 arrives as "0" and is
// written.
constexpr const char* kRecordPrintSql = R"(
            UPDATE photos
            SET print_count = print_count + 1,
                last_print_time = ?,
                print_score = CASE WHEN ? = 'NULL' THEN print_score ELSE ? END,
                updated_at = CURRENT_TIMESTAMP
            WHERE id = ?
            )";

// Deletes a photo's files; true when its stored file was deleted.
bool delete_files_of(PhotoDatabase& db, const Photo& photo, std::string_view id) {
    // Only the stored file decides the result; a thumbnail that cannot be deleted leaves it true.
    bool stored_deleted = true;
    if (auto r = remove_file(photo.file_path); !r) {
        log::err("Warning: Failed to delete file " + photo.file_path + ": " + os_error_text(r.error()));
        stored_deleted = false;
    }
    if (auto r = remove_file(photo.thumbnail_path); !r)
        log::err("Warning: Failed to delete thumbnail " + photo.thumbnail_path + ": " + os_error_text(r.error()));
    (void)remove_file(large_thumbnail_path(db.photos_dir(), id));
    return stored_deleted;
}

}  // namespace

Json photo_list_json(const PhotoList& list) {
    Json photos = Json::array();
    for (const auto& p : list.photos) photos.push_back(serialize_photo(p));
    Json o = Json::object();
    o["photos"] = std::move(photos);
    o["total_count"] = list.total_count;
    o["total_size"] = list.total_size;
    return o;
}

AppStatus delete_photo_and_files(PhotoDatabase& db, std::string_view id) {
    // Besides giving the paths, this lookup stops an unknown id before any file is touched.
    KV_TRY(photo, db.get_photo(id));
    (void)delete_files_of(db, photo, id);
    KV_CHECK(db.conn().execute("DELETE FROM photos WHERE id = ?", id));
    return {};
}

// The result counts deleted files, not rows: with three photos of which one file is already
// missing, it answers 2 and all three rows go. A row that cannot be read fails the listing, so
// nothing is deleted.
AppResult<std::uint32_t> delete_all_photos_and_files(PhotoDatabase& db) {
    KV_TRY(list, db.list_photos());
    std::uint32_t deleted = 0;
    for (const auto& p : list.photos)
        if (delete_files_of(db, p, p.id)) ++deleted;
    KV_CHECK(db.conn().execute("DELETE FROM photos"));
    return deleted;
}

AppStatus record_selection(PhotoDatabase& db, std::string_view id) {
    // The selection time is bound as RFC 3339 text because it is parsed when the row is read;
    // CURRENT_TIMESTAMP text would not parse and would read back as the current time.
    KV_CHECK(db.conn().execute("UPDATE photos SET last_selected_time = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                               time::to_stored(time::now()), id));
    return {};
}

AppStatus record_print(PhotoDatabase& db, const PrintRecordRequest& request) {
    const std::string now = time::to_stored(time::now());
    const std::string score_text = request.score ? std::to_string(*request.score) : "NULL";
    KV_CHECK(db.conn().execute(kRecordPrintSql, now, score_text, request.score, request.photo_id));
    return {};
}

AppResult<std::vector<std::string>> photo_path_report(PhotoDatabase& db) {
    KV_TRY(list, db.list_photos());
    std::vector<std::string> lines;
    for (const auto& p : list.photos) {
        // False also covers a path whose metadata cannot be read, not just a missing file.
        const bool thumbnail_exists = file_metadata(p.thumbnail_path).exists;
        const bool file_exists = file_metadata(p.file_path).exists;
        lines.push_back("Photo: " + p.original_name + ", thumbnail: " + p.thumbnail_path +
                        " (exists: " + (thumbnail_exists ? "true" : "false") + "), file: " + p.file_path +
                        " (exists: " + (file_exists ? "true" : "false") + ")");
    }
    return lines;
}

}  // namespace korvale::photo_db
