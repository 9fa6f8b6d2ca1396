// Opening the database, its schema and its default rows.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/uuid.hpp"
#include "photo_db/photo_database.hpp"

namespace korvale::photo_db {
namespace fs = std::filesystem;
namespace {

// Tables and indexes in creation order.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS photos ("
    " id TEXT PRIMARY KEY,"
    " original_name TEXT NOT NULL,"
    " file_path TEXT NOT NULL UNIQUE,"
    " thumbnail_path TEXT NOT NULL UNIQUE,"
    " file_size INTEGER NOT NULL,"
    " upload_time TEXT NOT NULL,"
    " last_selected_time TEXT,"
    " print_count INTEGER DEFAULT 0,"
    " last_print_time TEXT,"
    " print_score INTEGER,"
    " width INTEGER,"
    " height INTEGER,"
    " format TEXT NOT NULL,"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
    "CREATE INDEX IF NOT EXISTS idx_photos_upload_time ON photos(upload_time)",
    "CREATE INDEX IF NOT EXISTS idx_photos_last_selected ON photos(last_selected_time)",
    "CREATE INDEX IF NOT EXISTS idx_photos_print_count ON photos(print_count)",
    "CREATE TABLE IF NOT EXISTS frame_sizes ("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " width_inches REAL NOT NULL,"
    " height_inches REAL NOT NULL,"
    " width_mm REAL NOT NULL,"
    " height_mm REAL NOT NULL,"
    " description TEXT NOT NULL,"
    " is_custom BOOLEAN DEFAULT 0,"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS mat_boards ("
    " id TEXT PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " color TEXT NOT NULL,"
    " thickness_mm REAL NOT NULL,"
    " is_custom BOOLEAN DEFAULT 0,"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS mat_board_widths ("
    " id TEXT PRIMARY KEY,"
    " mat_board_id TEXT NOT NULL,"
    " width_inches REAL NOT NULL,"
    " created_at TEXT DEFAULT CURRENT_TIMESTAMP,"
    " FOREIGN KEY (mat_board_id) REFERENCES mat_boards(id) ON DELETE CASCADE,"
    " UNIQUE(mat_board_id, width_inches))",
    "CREATE INDEX IF NOT EXISTS idx_frame_sizes_name ON frame_sizes(name)",
    "CREATE INDEX IF NOT EXISTS idx_frame_sizes_is_custom ON frame_sizes(is_custom)",
    "CREATE INDEX IF NOT EXISTS idx_mat_boards_name ON mat_boards(name)",
    "CREATE INDEX IF NOT EXISTS idx_mat_boards_is_custom ON mat_boards(is_custom)",
    "CREATE INDEX IF NOT EXISTS idx_mat_board_widths_mat_board_id ON mat_board_widths(mat_board_id)",
    "CREATE INDEX IF NOT EXISTS idx_mat_board_widths_width ON mat_board_widths(width_inches)",
};

// Plain literals that seed_frame_sizes() binds straight into an INSERT; the row id is generated at
// insert time.
struct DefaultFrameSize {
    const char* name;  // width, U+00D7, height and the inch mark U+0022
    double width_inches, height_inches, width_mm, height_mm;
    const char* description;
};

// The millimetre values are the inches times 25.4, written out by hand: 8.5 x 25.4 = 215.9 and 11
// x 25.4 = 279.4. Both units are stored as separate columns, so a changed size needs both edited.
// The name is the key that seeding looks up.
constexpr DefaultFrameSize DEFAULT_FRAME_SIZES[] = {
    {"4\u00d76\"", 4, 6, 101.6, 152.4, "Standard photo size"},
    {"5\u00d77\"", 5, 7, 127, 177.8, "Popular portrait size"},
    {"8\u00d710\"", 8, 10, 203.2, 254, "Large portrait"},
    {"8.5\u00d711\"", 8.5, 11, 215.9, 279.4, "Letter size"},
    {"11\u00d714\"", 11, 14, 279.4, 355.6, "Large frame"},
    {"16\u00d720\"", 16, 20, 406.4, 508, "Extra large frame"},
};

struct DefaultMatBoard {
    const char* name;
    const char* color;
};

constexpr DefaultMatBoard DEFAULT_MAT_BOARDS[] = {
    {"White", "#ffffff"}, {"Cream", "#f5f5dc"}, {"Black", "#2c2c2c"},
    {"Gray", "#808080"},  {"Beige", "#f5deb3"}, {"Navy", "#000080"},
};
constexpr double kDefaultMatThicknessMm = 1.5;
// Inches. These values are exact in binary floating point (0.375 is 3/8), so UNIQUE(mat_board_id,
// width_inches) compares them without rounding doubt.
constexpr double DEFAULT_MAT_WIDTHS[] = {0.375, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0};

// Whether a row of that name exists; a failing query counts as absent.
bool name_present(sqlite::Connection& conn, const char* sql, const char* name) {
    // COUNT(*) yields one row even for an empty table, so a missing row here means that the query
    // failed, not that the name is absent. If the name does exist after all, the INSERT that
    // follows hits the UNIQUE constraint and reports an error.
    auto row = conn.query_row(sql, name);
    if (!row) return false;
    auto count = row->int64(0);
    return count && *count > 0;
}

}  // namespace

// Creates dir and its missing parents, returning an errno value on failure. For "a/b/c" with only
// "a" present, mkdir gives ENOENT, the recursion creates "a/b", and the second mkdir creates "c".
// An empty path is ENOENT, which also ends the recursion for relative paths.
Result<void, int> create_dir_all(const fs::path& dir) {
    if (dir.empty()) return err(ENOENT);
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    // Saved at once, because later calls may overwrite errno.
    int e = errno;
    if (e == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
        if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
        if (::mkdir(dir.c_str(), 0777) == 0) return {};
        e = errno;
    }
    // mkdir also fails when the directory is already there, including when another process created
    // it in the meantime. An existing directory counts as success, and stat follows a symlink to
    // one. Otherwise the caller gets mkdir's error, not stat's.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return err(e);
}

// The photo directory is created after the database has opened, so a failed open leaves no new
// directory behind. An error in init_schema() drops db, and the connection it took over goes with
// it.
AppResult<PhotoDatabase> PhotoDatabase::open(const fs::path& db_path, const fs::path& photos_dir) {
    KV_TRY(conn, sqlite::Connection::open(db_path));
    sqlite3_extended_result_codes(conn.handle(), 1);
    // Lets SQLite retry on a locked database for up to this long before a statement fails as busy.
    sqlite3_busy_timeout(conn.handle(), DB_BUSY_TIMEOUT_MS);
    if (auto made = create_dir_all(photos_dir); !made) return err(AppError::io_errno(made.error()));
    PhotoDatabase db(photos_dir, std::move(conn));
    KV_CHECK(db.init_schema());
    return db;
}

AppStatus PhotoDatabase::init_schema() {
    // This setting belongs to the connection and is not stored in the file, so it has to run
    // before the early return below. ON DELETE CASCADE on mat_board_widths depends on it.
    KV_CHECK(conn_.execute("PRAGMA foreign_keys = ON"));
    {
        // A new database file reports user_version 0. The inner scope finalises this statement,
        // which still stands on its row, before the schema is changed.
        KV_TRY(row, conn_.query_row("PRAGMA user_version"));
        KV_TRY(version, row.int32(0));
        // With a positive version stored, neither tables nor default rows are touched, so defaults
        // that were deleted later do not come back.
        if (version > 0) return {};
    }
    for (const char* sql : kSchema)
        KV_CHECK(conn_.execute(sql));
    if (auto r = seed_frame_sizes(); !r) return r;
    if (auto r = seed_mat_boards(); !r) return r;
    KV_CHECK(conn_.execute("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)));
    return {};
}

AppStatus PhotoDatabase::seed_frame_sizes() {
    for (const auto& f : DEFAULT_FRAME_SIZES) {
        // A row that already has this name is kept as it is, whatever its sizes.
        if (name_present(conn_, "SELECT COUNT(*) FROM frame_sizes WHERE name = ?", f.name)) continue;
        KV_CHECK(conn_.execute(
            "INSERT INTO frame_sizes (id, name, width_inches, height_inches, width_mm, height_mm, description, "
            "is_custom) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
            new_uuid_v4(), f.name, f.width_inches, f.height_inches, f.width_mm, f.height_mm, f.description));
    }
    return {};
}

AppStatus PhotoDatabase::seed_mat_boards() {
    for (const auto& m : DEFAULT_MAT_BOARDS) {
        if (name_present(conn_, "SELECT COUNT(*) FROM mat_boards WHERE name = ?", m.name)) continue;
        // Kept in a variable because the width rows below refer to it.
        const std::string board_id = new_uuid_v4();
        // The board goes in before its widths, since with foreign keys on a width without its
        // board is rejected. An empty database ends up with 6 boards and 6 x 7 = 42 width rows.
        KV_CHECK(conn_.execute("INSERT INTO mat_boards (id, name, color, thickness_mm, is_custom) VALUES (?, ?, ?, ?, 0)",
                               board_id, m.name, m.color, kDefaultMatThicknessMm));
        for (double width : DEFAULT_MAT_WIDTHS) {
            KV_CHECK(conn_.execute("INSERT INTO mat_board_widths (id, mat_board_id, width_inches) VALUES (?, ?, ?)",
                                   new_uuid_v4(), board_id, width));
        }
    }
    return {};
}

}  // namespace korvale::photo_db
