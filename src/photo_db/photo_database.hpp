// PhotoDatabase: the one handle to the photo library — the SQLite connection to
// "photos.db" and the path of the "photos" folder beside it.
//
// Lock discipline (every user of the database follows it):
// - The handle lives in the managed state PhotoDbState (an AsyncLocked
//   PhotoDatabase behind a shared_ptr), registered by init_photo_database and
//   never replaced. Look it up with state<PhotoDbState>(app, inv) after the
//   arguments; before init_photo_database it answers the state-not-managed text.
// - A command whose body runs in the command task takes `co_await st->lock()`
//   and holds the guard over all its statements and file operations.
// - A blocking body (run on the blocking pool) captures the shared_ptr and takes
//   `st->lock_blocking()` as its first step, holding it until the body ends; only
//   opening the files the caller named comes before it (common/regular_file.hpp).
// - Only the holder of the lock touches conn(); the connection is opened without
//   SQLite's own locking, so the lock is its only guard.
//
//   Task<Answer> get_all_photos(App& app, Invocation inv) {
//       KV_CO_TRY(st, state<PhotoDbState>(app, inv));
//       auto db = co_await st->lock();
//       auto list = db->list_photos();
//       ...
//   }
//
// Every operation below expects its caller to hold the lock and takes none itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/async_mutex.hpp"
#include "common/time.hpp"
#include "photo_db/app_error.hpp"
#include "photo_db/photo.hpp"
#include "photo_db/sqlite.hpp"

namespace korvale::photo_db {

inline constexpr int DB_BUSY_TIMEOUT_MS = 5000;
inline constexpr int SCHEMA_VERSION = 1;
inline constexpr const char* kDatabaseFileName = "photos.db";
inline constexpr const char* kPhotosDirName = "photos";

// The nine columns a new photo row is written with; the others take their defaults.
struct NewPhotoRow {
    std::string id;
    std::string original_name;
    std::filesystem::path file_path;       // stored as text, invalid UTF-8 replaced by U+FFFD
    std::filesystem::path thumbnail_path;  // likewise
    int64_t file_size = 0;
    time::Instant upload_time;             // stored as RFC 3339 with "+00:00"
    int64_t width = 0;
    int64_t height = 0;
    std::string format;                    // the format hint, exactly as given
};

// File names of a photo and of its thumbnail inside the photos folder.
std::filesystem::path photo_file_path(const std::filesystem::path& photos_dir, std::string_view id,
                                      std::string_view stored_format);
std::filesystem::path thumbnail_file_path(const std::filesystem::path& photos_dir, std::string_view id);

class PhotoDatabase {
public:
    // Opens or creates the database file (with the photos folder), turns on
    // extended result codes, sets the busy timeout and runs init_schema().
    static AppResult<PhotoDatabase> open(const std::filesystem::path& db_path,
                                         const std::filesystem::path& photos_dir);

    PhotoDatabase(PhotoDatabase&&) noexcept = default;
    PhotoDatabase& operator=(PhotoDatabase&&) noexcept = default;

    const std::filesystem::path& photos_dir() const { return photos_dir_; }
    sqlite::Connection& conn() { return conn_; }

    // Foreign keys on; when user_version is 0 or below: the tables, indexes,
    // missing default rows, then user_version = 1. Nothing else once it is set.
    AppStatus init_schema();
    AppStatus seed_frame_sizes();
    AppStatus seed_mat_boards();

    // File names of a photo inside photos_dir().
    std::filesystem::path photo_file_path(std::string_view id, std::string_view stored_format) const {
        return photo_db::photo_file_path(photos_dir_, id, stored_format);
    }
    std::filesystem::path thumbnail_file_path(std::string_view id) const {
        return photo_db::thumbnail_file_path(photos_dir_, id);
    }

    // Stores a photo: decodes the bytes (Image error, nothing written), writes them
    // unchanged as photos_dir/<id>.<stored format> (Io), writes the JPEG thumbnail
    // thum_<id>.jpg (Other with the thumbnail maker's text, the photo file stays; Io
    // when it cannot be written, the photo file is removed), inserts the row (the
    // files stay when that fails) and answers the row as read back. `format` records
    // format_hint exactly as given; width and height are the upright size.
    AppResult<Photo> add_photo(std::string_view original_name, std::span<const std::uint8_t> bytes,
                               std::string_view format_hint);
    // The row of that identifier (compared exactly); "Query returned no rows" when none.
    AppResult<Photo> get_photo(std::string_view id);
    // Every row, newest upload_time text first; the first unreadable row fails the call.
    AppResult<PhotoList> list_photos();
    // One INSERT INTO photos of the nine columns.
    AppStatus insert_photo_row(const NewPhotoRow& row);

private:
    PhotoDatabase(std::filesystem::path photos_dir, sqlite::Connection conn)
        : photos_dir_(std::move(photos_dir)), conn_(std::move(conn)) {}

    std::filesystem::path photos_dir_;
    sqlite::Connection conn_;
};

// The managed photo database state.
using PhotoDbState = AsyncLocked<PhotoDatabase>;

// Creates a folder with every missing parent. An existing folder is fine; an
// existing file in its place fails. The error is errno.
Result<void, int> create_dir_all(const std::filesystem::path& dir);

}  // namespace korvale::photo_db
