/*
 * Turns SQLite's C calls and result codes into owning objects and AppResult values. A Connection
 * owns the database handle and prepares Statements, which borrow that handle to fetch error
 * messages. A Statement is bound, stepped, and then read column by column while it stands on a
 * row. A Transaction keeps a pointer to its Connection, so the Connection must neither move nor be
 * destroyed while the guard is active.
 */
#include "photo_db/sqlite.hpp"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "common/utf8.hpp"

namespace korvale::photo_db::sqlite {
namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

}  // namespace

// --- Statement ---------------------------------------------------------------

Statement& Statement::operator=(Statement&& o) noexcept {
    // Without this check a self-move would finalise the statement and then store the dangling
    // pointer back.
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = o.db_;
        stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

AppStatus Statement::check_bind(int rc) {
    if (rc == SQLITE_OK) return {};
    // The message describes the connection's latest failure, so it is fetched before any other
    // SQLite call.
    return err(AppError::database(sqlite3_errmsg(db_)));
}

AppStatus Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so temporaries such as a
    // fresh UUID string can be bound.
    return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
AppStatus Statement::bind(int index, std::nullopt_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }
AppStatus Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}
AppStatus Statement::bind_int64(int index, int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

AppResult<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return err(AppError::database(sqlite3_errmsg(db_)));
}

// Rows the statement yields are discarded. Rely on the count after INSERT, UPDATE or DELETE; other
// statements leave SQLite's counter unchanged, and rows removed by a cascade are not included.
AppResult<int64_t> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return err(std::move(row).error());
        if (!*row) break;
    }
    return static_cast<int64_t>(sqlite3_changes64(db_));
}

// Builds text such as "Invalid column type NULL at index 0 (width), expected INTEGER".
AppError Statement::column_type_error(int col, const char* expected) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return AppError::database("Invalid column type " +
                              std::string(storage_class_name(sqlite3_column_type(stmt_, col))) + " at index " +
                              std::to_string(col) + " (" + (name ? name : "?") + "), expected " + expected);
}

AppError Statement::out_of_range_error(int col, int64_t value) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return AppError::database("Integer " + std::to_string(value) + " out of range at index " + std::to_string(col) +
                              " (" + (name ? name : "?") + ")");
}

AppResult<std::string> Statement::text(int col) const {
    // The type is checked before the read, because sqlite3_column_text would convert a number to
    // text and make a later type query unreliable.
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return err(column_type_error(col, "TEXT"));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // Asked for after sqlite3_column_text, so that it is the length of the UTF-8 form just
    // returned.
    const int size = sqlite3_column_bytes(stmt_, col);
    // Copied because SQLite's buffer lasts only until the statement is stepped or finalised. The
    // explicit size keeps embedded NUL characters.
    std::string value(data ? data : "", data ? static_cast<size_t>(size) : 0);
    // SQLite stores text without verifying its encoding, so a TEXT value can still hold invalid
    // bytes.
    if (!utf8::is_valid(value)) {
        const char* name = sqlite3_column_name(stmt_, col);
        return err(AppError::database("Invalid UTF-8 text at index " + std::to_string(col) + " (" +
                                      (name ? name : "?") + ")"));
    }
    return value;
}

AppResult<std::optional<std::string>> Statement::optional_text(int col) const {
    // NULL is handled first; other values go through text(), so a number still fails instead of
    // becoming empty.
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = text(col);
    if (!t) return err(std::move(t).error());
    return std::optional<std::string>(std::move(t).value());
}

AppResult<int64_t> Statement::int64(int col) const {
    // Left to itself, sqlite3_column_int64 would convert, turning the text "abc" into 0.
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return err(column_type_error(col, "INTEGER"));
    return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

AppResult<int32_t> Statement::int32(int col) const {
    auto v = int64(col);
    if (!v) return err(std::move(v).error());
    // Compared as 64-bit before narrowing: 2147483647 passes, 2147483648 is an error rather than a
    // wrapped negative number.
    if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return err(out_of_range_error(col, *v));
    return static_cast<int32_t>(*v);
}

AppResult<std::optional<int32_t>> Statement::optional_int32(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<int32_t>{};
    auto v = int32(col);
    if (!v) return err(std::move(v).error());
    return std::optional<int32_t>(*v);
}

AppResult<bool> Statement::flag(int col) const {
    auto v = int64(col);
    if (!v) return err(std::move(v).error());
    return *v != 0;
}

AppResult<float> Statement::f32(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_FLOAT: return static_cast<float>(sqlite3_column_double(stmt_, col));
        // Integers above 2^24 may be rounded: 16777217 becomes 16777216.
        case SQLITE_INTEGER: return static_cast<float>(sqlite3_column_int64(stmt_, col));
        default: return err(column_type_error(col, "REAL"));
    }
}

// --- Connection --------------------------------------------------------------

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // The v2 close waits for statements that are still unfinalised, so a Statement may be
    // destroyed after its Connection.
    if (db_) sqlite3_close_v2(db_);
}

AppResult<Connection> Connection::open(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // c_str() would end at the NUL and SQLite would open a different, shorter path.
    if (native.find('\0') != std::string::npos)
        return err(AppError::database("Invalid path for the database (holds a NUL character): " + utf8::lossy(native)));
    if (!utf8::is_valid(native))
        return err(AppError::database("Invalid path for the database (not valid UTF-8): " + utf8::lossy(native)));
    sqlite3* db = nullptr;
    // With SQLITE_OPEN_URI, a path that begins with "file:" is parsed as a URI, not as a plain
    // file name.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
    Connection conn(db);  // owns the handle on every path, also after a failed open
    if (rc != SQLITE_OK) {
        // The handle is null when SQLite could not allocate it; then the text comes from the
        // result code alone.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return err(AppError::database(std::move(message)));
    }
    return conn;
}

AppResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // No tail pointer is requested, so anything after the first statement in sql is ignored; pass
    // one statement per call.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return err(AppError::database(sqlite3_errmsg(db_)));
    }
    return Statement(db_, stmt);
}

// Autocommit is off between BEGIN and the COMMIT or ROLLBACK that ends it.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::last_message() const { return db_ ? sqlite3_errmsg(db_) : std::string(); }

// --- Transaction -------------------------------------------------------------

AppResult<Transaction> Transaction::begin(Connection& conn) {
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway
    // through the work.
    auto r = conn.execute("BEGIN IMMEDIATE");
    if (!r) return err(std::move(r).error());
    return Transaction(&conn);
}

AppStatus Transaction::commit() {
    // Clearing conn_ first keeps the destructor from rolling back afterwards. Call commit() at
    // most once, on a guard that has not been moved from.
    Connection* conn = std::exchange(conn_, nullptr);
    auto r = conn->execute("COMMIT");
    if (!r) {
        // A COMMIT that failed may leave the transaction open: end it here.
        if (conn->in_transaction()) (void)conn->execute("ROLLBACK");
        // The caller gets the COMMIT's error; the result of the ROLLBACK is dropped.
        return err(std::move(r).error());
    }
    return {};
}

void Transaction::rollback() {
    // SQLite ends a transaction itself on some errors, such as a full disk, and a ROLLBACK would
    // then fail. After commit() or a move conn_ is null and nothing happens.
    if (conn_ && conn_->in_transaction()) (void)conn_->execute("ROLLBACK");
    conn_ = nullptr;
}

Transaction::~Transaction() { rollback(); }

}  // namespace korvale::photo_db::sqlite
