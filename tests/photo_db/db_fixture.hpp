// A photo database in a temporary folder, and raw SQL helpers to inspect it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "photo_db/photo_database.hpp"
#include "support/temp_dir.hpp"

namespace korvale::testing {

using photo_db::PhotoDatabase;
namespace sqlite = photo_db::sqlite;

class DbTest : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return dir.path / "photos.db"; }
    std::filesystem::path photos_dir() const { return dir.path / "photos"; }

    PhotoDatabase open() {
        auto db = PhotoDatabase::open(db_path(), photos_dir());
        if (!db) ADD_FAILURE() << db.error().display();
        return std::move(db).value();
    }

    // A connection of its own to the same file, for set-up and inspection.
    sqlite::Connection raw() {
        auto c = sqlite::Connection::open(db_path());
        EXPECT_TRUE(c);
        return std::move(c).value();
    }

    static void exec(sqlite::Connection& c, const std::string& sql) {
        auto r = c.execute(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().display();
    }

    static int64_t scalar(sqlite::Connection& c, const std::string& sql) {
        auto row = c.query_row(sql);
        EXPECT_TRUE(row) << sql;
        if (!row) return -1;
        return *row->int64(0);
    }

    // Every row of a query, each as its columns' texts joined by "|" (NULL as "NULL").
    static std::vector<std::string> rows(sqlite::Connection& c, const std::string& sql) {
        std::vector<std::string> out;
        auto st = c.prepare(sql);
        EXPECT_TRUE(st) << sql;
        if (!st) return out;
        while (*st->step()) {
            std::string line;
            const int n = sqlite3_column_count(st->handle());
            for (int i = 0; i < n; ++i) {
                if (i) line += "|";
                const unsigned char* t = sqlite3_column_text(st->handle(), i);
                line += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(line);
        }
        return out;
    }

    TempDir dir{"korvale-db"};
};

}  // namespace korvale::testing
