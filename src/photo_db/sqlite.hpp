// A small owner layer over the SQLite C interface: a connection, single-use
// prepared statements with positional parameters, strict column reads and a
// transaction guard. Every failure is an AppError of kind Database carrying
// SQLite's message or the row reader's own text.
//
// The connection is opened without SQLite's own locking between threads: its
// owner (the photo database state's mutex) serialises every use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "photo_db/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace korvale::photo_db::sqlite {

inline constexpr const char* kNoRows = "Query returned no rows";

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Positional parameters, 1-based. Texts are copied; floats are widened to
    // double exactly; bools are 0/1; std::nullopt is NULL.
    AppStatus bind(int index, std::string_view text);
    AppStatus bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    AppStatus bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    AppStatus bind(int index, std::nullopt_t);
    AppStatus bind(int index, double value);
    AppStatus bind(int index, float value) { return bind(index, static_cast<double>(value)); }
    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    AppStatus bind(int index, I value) {
        return bind_int64(index, static_cast<int64_t>(value));
    }
    template <class T>
    AppStatus bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }
    // Binds each value to parameters 1, 2, ... in order.
    template <class... P>
    AppStatus bind_all(const P&... params) {
        AppStatus r;
        int index = 0;
        (void)(((r = bind(++index, params)), r.ok()) && ...);
        return r;
    }

    // Advances to the next row: true when a row is there, false when done.
    AppResult<bool> step();
    // Steps until done; the number of rows the statement changed.
    AppResult<int64_t> run();

    // Strict reads of the current row (index 0-based). A value of another
    // storage class fails with the reader's text naming the column.
    AppResult<std::string> text(int col) const;                     // TEXT, valid UTF-8
    AppResult<std::optional<std::string>> optional_text(int col) const;  // NULL or TEXT
    AppResult<int64_t> int64(int col) const;                       // INTEGER
    AppResult<int32_t> int32(int col) const;                       // INTEGER within i32
    AppResult<std::optional<int32_t>> optional_int32(int col) const;  // NULL or INTEGER within i32
    AppResult<bool> flag(int col) const;                           // INTEGER, true when non-zero
    AppResult<float> f32(int col) const;                           // REAL or INTEGER, nearest float

    sqlite3_stmt* handle() const { return stmt_; }

private:
    AppStatus bind_int64(int index, int64_t value);
    AppStatus check_bind(int rc);
    AppError column_type_error(int col, const char* expected) const;
    AppError out_of_range_error(int col, int64_t value) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    Connection() = default;
    Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens (creating when missing) with READWRITE | CREATE | URI | NOMUTEX.
    // A path that is not valid UTF-8 or holds a NUL fails before SQLite is called.
    static AppResult<Connection> open(const std::filesystem::path& path);

    // Prepares one statement for a single use.
    AppResult<Statement> prepare(std::string_view sql);

    // Prepares, binds, runs to the end and finalises; the number of changed rows.
    template <class... P>
    AppResult<int64_t> execute(std::string_view sql, const P&... params) {
        KV_TRY(st, prepare(sql));
        KV_CHECK(st.bind_all(params...));
        return st.run();
    }

    // Prepares and binds, then steps to the first row: the statement stands on
    // that row, or the call fails with "Query returned no rows".
    template <class... P>
    AppResult<Statement> query_row(std::string_view sql, const P&... params) {
        KV_TRY(st, prepare(sql));
        KV_CHECK(st.bind_all(params...));
        KV_TRY(row, st.step());
        if (!row) return err(AppError::database(kNoRows));
        return st;
    }

    // True while an explicit transaction is open.
    bool in_transaction() const;
    std::string last_message() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// An explicit transaction: BEGIN IMMEDIATE on start, COMMIT by commit(), and a
// ROLLBACK when it ends any other way (or when COMMIT failed and left the
// transaction open).
class Transaction {
public:
    static AppResult<Transaction> begin(Connection& conn);
    Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    AppStatus commit();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    void rollback();
    Connection* conn_ = nullptr;
};

}  // namespace korvale::photo_db::sqlite
