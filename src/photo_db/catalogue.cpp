/*
 * Runs the catalogue's reads and writes against SQLite and turns records into JSON. Creating and
 * updating first check that lengths are finite, then bind the values to SQL. Reading goes the
 * other way: one column list per table feeds one row reader, so the list's order and the reader's
 * indexes must change together. Mat widths live in a table of their own, so board writes touch two
 * tables inside a transaction. Deleting first reads is_custom and refuses default rows.
 */
#include "photo_db/catalogue.hpp"

#include <cmath>

#include "common/uuid.hpp"
#include "photo_db/sqlite.hpp"

namespace korvale::photo_db {
namespace {

// The order is a contract with frame_size_from_row, which reads by position: id is column 0 and
// created_at is column 8. A column added in the middle shifts every index after it.
constexpr const char* kFrameSizeColumns =
    "id, name, width_inches, height_inches, width_mm, height_mm, description, is_custom, created_at";
// Read by position in mat_board_from_row, from id at 0 to created_at at 5. Widths are absent
// because they come from mat_board_widths through read_widths.
constexpr const char* kMatBoardColumns = "id, name, color, thickness_mm, is_custom, created_at";

// The column index is a parameter because the timestamp is column 8 for frame sizes and 5 for mat
// boards.
AppResult<time::Instant> created_at(const sqlite::Statement& st, int col) {
    KV_TRY(text, st.text(col));
    return parse_timestamp_or_now(text);
}

// Millimetres are taken as stored, not recomputed from the inches, so each write has to keep the
// two units in step.
AppResult<FrameSize> frame_size_from_row(const sqlite::Statement& st) {
    FrameSize f;
    KV_READ(f.id, st.text(0));
    KV_READ(f.name, st.text(1));
    KV_READ(f.width_inches, st.f32(2));
    KV_READ(f.height_inches, st.f32(3));
    KV_READ(f.width_mm, st.f32(4));
    KV_READ(f.height_mm, st.f32(5));
    KV_READ(f.description, st.text(6));
    KV_READ(f.is_custom, st.flag(7));
    KV_READ(f.created_at, created_at(st, 8));
    return f;
}

// The board's columns; its widths are read separately.
AppResult<MatBoard> mat_board_from_row(const sqlite::Statement& st) {
    MatBoard m;
    KV_READ(m.id, st.text(0));
    KV_READ(m.name, st.text(1));
    KV_READ(m.color, st.text(2));
    KV_READ(m.thickness_mm, st.f32(3));
    KV_READ(m.is_custom, st.flag(4));
    KV_READ(m.created_at, created_at(st, 5));
    return m;
}

// A board without widths gives an empty vector, not an error. Equal widths are all kept, since
// each is a row of its own.
AppResult<std::vector<float>> read_widths(sqlite::Connection& conn, const std::string& board_id) {
    KV_TRY(st, conn.prepare("SELECT width_inches FROM mat_board_widths WHERE mat_board_id = ? ORDER BY width_inches"));
    KV_CHECK(st.bind(1, board_id));
    std::vector<float> widths;
    for (;;) {
        KV_TRY(row, st.step());
        if (!row) break;
        float w = 0;
        KV_READ(w, st.f32(0));
        widths.push_back(w);
    }
    return widths;
}

// Opens no transaction itself: both callers hold one, so a failure at the third width does not
// leave the first two behind. An empty list inserts nothing and succeeds.
AppStatus insert_widths(sqlite::Connection& conn, const std::string& board_id, const std::vector<float>& widths) {
    for (float w : widths) {
        KV_CHECK(conn.execute("INSERT INTO mat_board_widths (id, mat_board_id, width_inches) VALUES (?, ?, ?)",
                              new_uuid_v4(), board_id, w));
    }
    return {};
}

// A length in inches whose single-precision value or millimetres are not finite
// could be stored but never shown again (the answers write it as null).
bool finite_inches(float inches) { return std::isfinite(inches) && std::isfinite(inches_to_mm(inches)); }

AppError length_out_of_range(const char* what) {
    return AppError::invalid_operation(std::string(what) + " is out of range");
}

// Checks the converted value too: 1e38 inches is finite, but times 25.4 it passes the
// single-precision maximum of about 3.4e38 and becomes infinite, so it is refused. Only finiteness
// is tested; zero passes.
AppStatus check_frame_lengths(float width_inches, float height_inches) {
    if (!finite_inches(width_inches)) return err(length_out_of_range("Width"));
    if (!finite_inches(height_inches)) return err(length_out_of_range("Height"));
    return {};
}

// Thickness is already in millimetres, so it needs no conversion check, while widths are inches
// and get both. The first bad width ends the check.
AppStatus check_mat_lengths(float thickness_mm, const std::vector<float>& widths) {
    if (!std::isfinite(thickness_mm)) return err(length_out_of_range("Thickness"));
    for (float w : widths)
        if (!finite_inches(w)) return err(length_out_of_range("Mat width"));
    return {};
}

// Starts from an explicit array so that a board without widths is written as [] and not as null.
Json f32_array(const std::vector<float>& values) {
    Json a = Json::array();
    for (float v : values) a.push_back(json::f32(v));
    return a;
}

}  // namespace

float inches_to_mm(float inches) { return inches * kMillimetresPerInch; }

Json to_json(const FrameSize& f) {
    Json o = Json::object();
    o["id"] = f.id;
    o["name"] = f.name;
    o["width_inches"] = json::f32(f.width_inches);
    o["height_inches"] = json::f32(f.height_inches);
    o["width_mm"] = json::f32(f.width_mm);
    o["height_mm"] = json::f32(f.height_mm);
    o["description"] = f.description;
    o["created_at"] = time::to_answer(f.created_at);
    o["is_custom"] = f.is_custom;
    return o;
}

Json to_json(const MatBoard& m) {
    Json o = Json::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["color"] = m.color;
    o["thickness_mm"] = json::f32(m.thickness_mm);
    o["available_widths"] = f32_array(m.available_widths);
    o["created_at"] = time::to_answer(m.created_at);
    o["is_custom"] = m.is_custom;
    return o;
}

// --- Frame sizes -------------------------------------------------------------

AppResult<std::vector<FrameSize>> list_frame_sizes(PhotoDatabase& db) {
    // Custom rows are inserted with is_custom = 1, so ascending order puts the default ones ahead
    // of them.
    KV_TRY(st, db.conn().prepare(std::string("SELECT ") + kFrameSizeColumns +
                                " FROM frame_sizes ORDER BY is_custom ASC, name ASC"));
    std::vector<FrameSize> sizes;
    for (;;) {
        KV_TRY(row, st.step());
        if (!row) break;
        KV_TRY(f, frame_size_from_row(st));
        sizes.push_back(std::move(f));
    }
    return sizes;
}

AppResult<FrameSize> create_frame_size(PhotoDatabase& db, const FrameSizeCreateRequest& req) {
    KV_CHECK(check_frame_lengths(req.width_inches, req.height_inches));
    FrameSize f;
    f.id = new_uuid_v4();
    f.name = req.name;
    f.width_inches = req.width_inches;
    f.height_inches = req.height_inches;
    // Derived here and stored beside the inches, so 10 inches is saved with 254 mm.
    f.width_mm = inches_to_mm(req.width_inches);
    f.height_mm = inches_to_mm(req.height_inches);
    f.description = req.description;
    f.created_at = time::now();
    f.is_custom = true;
    // is_custom is the literal 1 in the SQL, not a bound value; it must agree with the true set on
    // the record above, which is answered without reading the row back.
    KV_CHECK(db.conn().execute(
        "INSERT INTO frame_sizes (id, name, width_inches, height_inches, width_mm, height_mm, description, is_custom, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?)",
        f.id, f.name, f.width_inches, f.height_inches, f.width_mm, f.height_mm, f.description,
        time::to_stored(f.created_at)));
    return f;
}

AppResult<FrameSize> update_frame_size(PhotoDatabase& db, const FrameSizeUpdateRequest& req) {
    KV_CHECK(check_frame_lengths(req.width_inches, req.height_inches));
    // Both units are rewritten in one statement so they cannot drift apart. is_custom and
    // created_at are left alone, so an edited default size stays a default. An UPDATE that matches
    // no row is no error in SQLite, so an unknown id gets past this point.
    KV_CHECK(db.conn().execute(
        "UPDATE frame_sizes SET name = ?, width_inches = ?, height_inches = ?, width_mm = ?, height_mm = ?, "
        "description = ?, updated_at = ? WHERE id = ?",
        req.name, req.width_inches, req.height_inches, inches_to_mm(req.width_inches), inches_to_mm(req.height_inches),
        req.description, time::to_stored(time::now()), req.id));
    KV_TRY(row, db.conn().query_row(std::string("SELECT ") + kFrameSizeColumns + " FROM frame_sizes WHERE id = ?", req.id));
    return frame_size_from_row(row);
}

AppStatus delete_frame_size(PhotoDatabase& db, const std::string& id) {
    {
        // The braces end the life of row, a statement on the same table, before the DELETE runs.
        KV_TRY(row, db.conn().query_row("SELECT is_custom FROM frame_sizes WHERE id = ?", id));
        KV_TRY(custom, row.flag(0));
        if (!custom) return err(AppError::invalid_operation("Cannot delete default frame size"));
    }
    // The check above and this DELETE are separate statements without a transaction; the lock held
    // by the caller keeps other users of the database from coming between them.
    KV_CHECK(db.conn().execute("DELETE FROM frame_sizes WHERE id = ?", id));
    return {};
}

// --- Mat boards --------------------------------------------------------------

AppResult<std::vector<MatBoard>> list_mat_boards(PhotoDatabase& db) {
    KV_TRY(st, db.conn().prepare(std::string("SELECT ") + kMatBoardColumns +
                                " FROM mat_boards ORDER BY is_custom ASC, name ASC"));
    std::vector<MatBoard> boards;
    for (;;) {
        KV_TRY(row, st.step());
        if (!row) break;
        KV_TRY(m, mat_board_from_row(st));
        // Runs a second statement on the same connection while st is still part-way through its
        // rows, which SQLite allows. It needs m.id, so the board's row is read first. Listing ten
        // boards takes eleven queries.
        KV_READ(m.available_widths, read_widths(db.conn(), m.id));
        boards.push_back(std::move(m));
    }
    return boards;
}

AppResult<MatBoard> create_mat_board(PhotoDatabase& db, const MatBoardCreateRequest& req) {
    KV_CHECK(check_mat_lengths(req.thickness_mm, req.available_widths));
    MatBoard m;
    m.id = new_uuid_v4();
    m.name = req.name;
    m.color = req.color;
    m.thickness_mm = req.thickness_mm;
    m.available_widths = req.available_widths;
    m.created_at = time::now();
    m.is_custom = true;

    // Opened only after the lengths have passed, so refused input never starts a transaction.
    KV_TRY(tx, sqlite::Transaction::begin(db.conn()));
    KV_CHECK(db.conn().execute(
        "INSERT INTO mat_boards (id, name, color, thickness_mm, is_custom, created_at) VALUES (?, ?, ?, ?, 1, ?)",
        m.id, m.name, m.color, m.thickness_mm, time::to_stored(m.created_at)));
    KV_CHECK(insert_widths(db.conn(), m.id, m.available_widths));
    KV_CHECK(tx.commit());
    return m;
}

AppResult<MatBoard> update_mat_board(PhotoDatabase& db, const MatBoardUpdateRequest& req) {
    KV_CHECK(check_mat_lengths(req.thickness_mm, req.available_widths));
    KV_TRY(tx, sqlite::Transaction::begin(db.conn()));
    KV_CHECK(db.conn().execute("UPDATE mat_boards SET name = ?, color = ?, thickness_mm = ?, updated_at = ? WHERE id = ?",
                               req.name, req.color, req.thickness_mm, time::to_stored(time::now()), req.id));
    // The old widths are dropped and the whole new list inserted, with no comparison between them,
    // so unchanged widths also get new row ids. An empty list leaves the board without widths.
    KV_CHECK(db.conn().execute("DELETE FROM mat_board_widths WHERE mat_board_id = ?", req.id));
    KV_CHECK(insert_widths(db.conn(), req.id, req.available_widths));

    MatBoard m;
    {
        // Read back before the commit, so that a failing read returns with the update still
        // uncommitted.
        KV_TRY(row, db.conn().query_row(std::string("SELECT ") + kMatBoardColumns + " FROM mat_boards WHERE id = ?",
                                       req.id));
        KV_READ(m, mat_board_from_row(row));
    }
    // Uses the connection that holds the transaction, so it sees the widths just inserted although
    // they are not committed yet.
    KV_READ(m.available_widths, read_widths(db.conn(), m.id));
    KV_CHECK(tx.commit());
    return m;
}

AppStatus delete_mat_board(PhotoDatabase& db, const std::string& id) {
    {
        KV_TRY(row, db.conn().query_row("SELECT is_custom FROM mat_boards WHERE id = ?", id));
        KV_TRY(custom, row.flag(0));
        if (!custom) return err(AppError::invalid_operation("Cannot delete default mat board"));
    }
    // Only the board's row is named here; the removal of its widths rests on the database schema,
    // not on a second statement.
    KV_CHECK(db.conn().execute("DELETE FROM mat_boards WHERE id = ?", id));
    return {};
}

}  // namespace korvale::photo_db
