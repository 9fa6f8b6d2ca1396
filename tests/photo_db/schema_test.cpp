/*
 * Checks what opening a photo database leaves behind: tables, indexes, default rows, the schema
 * version and the photos folder. Several tests open the database, let that object go out of scope
 * and inspect the result over a raw connection; others first prepare a database by hand, so that
 * opening meets existing tables or a table that rejects a default. user_version ties these cases
 * together: at 1 the content is left alone, at 0 or -1 the missing parts are added, and it becomes
 * 1 only once seeding has succeeded. The last tests cover failing paths and foreign keys.
 */
#include <sys/stat.h>

#include <fstream>

#include "db_fixture.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::DbTest;
using Strings = std::vector<std::string>;

namespace {

// The bytes c3 97 are the multiplication sign in UTF-8. Each literal is closed after \x97 because
// a digit straight after it would be read as part of the hex escape. The order is that of the
// default rows, so index 2 is the 8 by 10 size.
const char* const kFrameNames[] = {"4\xc3\x97" "6\"", "5\xc3\x97" "7\"", "8\xc3\x97" "10\"",
                                   "8.5\xc3\x97" "11\"", "11\xc3\x97" "14\"", "16\xc3\x97" "20\""};

}  // namespace

TEST_F(DbTest, NewDatabaseHasTheExactSchema) {
    { auto db = open(); }
    auto c = raw();
    // cid|name|type|notnull|dflt_value|pk
    EXPECT_EQ(rows(c, "PRAGMA table_info(photos)"),
              (Strings{"0|id|TEXT|0|NULL|1", "1|original_name|TEXT|1|NULL|0", "2|file_path|TEXT|1|NULL|0",
                       "3|thumbnail_path|TEXT|1|NULL|0", "4|file_size|INTEGER|1|NULL|0", "5|upload_time|TEXT|1|NULL|0",
                       "6|last_selected_time|TEXT|0|NULL|0", "7|print_count|INTEGER|0|0|0",
                       "8|last_print_time|TEXT|0|NULL|0", "9|print_score|INTEGER|0|NULL|0", "10|width|INTEGER|0|NULL|0",
                       "11|height|INTEGER|0|NULL|0", "12|format|TEXT|1|NULL|0",
                       "13|created_at|TEXT|0|CURRENT_TIMESTAMP|0", "14|updated_at|TEXT|0|CURRENT_TIMESTAMP|0"}));
    EXPECT_EQ(rows(c, "PRAGMA table_info(frame_sizes)"),
              (Strings{"0|id|TEXT|0|NULL|1", "1|name|TEXT|1|NULL|0", "2|width_inches|REAL|1|NULL|0",
                       "3|height_inches|REAL|1|NULL|0", "4|width_mm|REAL|1|NULL|0", "5|height_mm|REAL|1|NULL|0",
                       "6|description|TEXT|1|NULL|0", "7|is_custom|BOOLEAN|0|0|0",
                       "8|created_at|TEXT|0|CURRENT_TIMESTAMP|0", "9|updated_at|TEXT|0|CURRENT_TIMESTAMP|0"}));
    EXPECT_EQ(rows(c, "PRAGMA table_info(mat_boards)"),
              (Strings{"0|id|TEXT|0|NULL|1", "1|name|TEXT|1|NULL|0", "2|color|TEXT|1|NULL|0",
                       "3|thickness_mm|REAL|1|NULL|0", "4|is_custom|BOOLEAN|0|0|0",
                       "5|created_at|TEXT|0|CURRENT_TIMESTAMP|0", "6|updated_at|TEXT|0|CURRENT_TIMESTAMP|0"}));
    EXPECT_EQ(rows(c, "PRAGMA table_info(mat_board_widths)"),
              (Strings{"0|id|TEXT|0|NULL|1", "1|mat_board_id|TEXT|1|NULL|0", "2|width_inches|REAL|1|NULL|0",
                       "3|created_at|TEXT|0|CURRENT_TIMESTAMP|0"}));
    // id|seq|table|from|to|on_update|on_delete|match
    EXPECT_EQ(rows(c, "PRAGMA foreign_key_list(mat_board_widths)"),
              (Strings{"0|0|mat_boards|mat_board_id|id|NO ACTION|CASCADE|NONE"}));
    // Origin u marks an index made by a UNIQUE constraint. It is number 2 because the TEXT primary
    // key takes number 1.
    EXPECT_EQ(rows(c, "SELECT name FROM pragma_index_list('mat_board_widths') WHERE origin = 'u'"),
              (Strings{"sqlite_autoindex_mat_board_widths_2"}));
    // The pair is unique: two boards may share a width, but one board cannot list it twice.
    EXPECT_EQ(rows(c, "SELECT group_concat(name) FROM pragma_index_info('sqlite_autoindex_mat_board_widths_2')"),
              (Strings{"mat_board_id,width_inches"}));
    // Automatic indexes have no SQL text, so the filter leaves those made by CREATE INDEX, in
    // order of creation.
    EXPECT_EQ(rows(c, "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                      "ORDER BY rowid"),
              (Strings{"idx_photos_upload_time photos", "idx_photos_last_selected photos",
                       "idx_photos_print_count photos", "idx_frame_sizes_name frame_sizes",
                       "idx_frame_sizes_is_custom frame_sizes", "idx_mat_boards_name mat_boards",
                       "idx_mat_boards_is_custom mat_boards", "idx_mat_board_widths_mat_board_id mat_board_widths",
                       "idx_mat_board_widths_width mat_board_widths"}));
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
    struct stat st {};
    EXPECT_EQ(::stat(photos_dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DbTest, NewDatabaseHoldsTheDefaultRows) {
    { auto db = open(); }
    auto c = raw();
    Strings expected_frames;
    const char* dims[] = {"4.0|6.0|101.6|152.4|Standard photo size", "5.0|7.0|127.0|177.8|Popular portrait size",
                          "8.0|10.0|203.2|254.0|Large portrait", "8.5|11.0|215.9|279.4|Letter size",
                          "11.0|14.0|279.4|355.6|Large frame", "16.0|20.0|406.4|508.0|Extra large frame"};
    // Joined the way rows() returns a row, for the first size: its name, then
    // 4.0|6.0|101.6|152.4|Standard photo size, then 0 for is_custom.
    for (int i = 0; i < 6; ++i) expected_frames.push_back(std::string(kFrameNames[i]) + "|" + dims[i] + "|0");
    EXPECT_EQ(rows(c, "SELECT name, width_inches, height_inches, width_mm, height_mm, description, is_custom "
                      "FROM frame_sizes ORDER BY rowid"),
              expected_frames);
    // The millimetres are the nearest doubles of the decimals, not products.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM frame_sizes WHERE typeof(width_mm) = 'real' AND width_mm IN "
                        "(101.6, 127.0, 203.2, 215.9, 279.4, 406.4)"),
              6);
    // This is the form CURRENT_TIMESTAMP writes: whole seconds, a space in the middle, no fraction
    // and no offset.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM frame_sizes WHERE created_at GLOB "
                        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
              6);
    EXPECT_EQ(rows(c, "SELECT name, color, thickness_mm, is_custom FROM mat_boards ORDER BY rowid"),
              (Strings{"White|#ffffff|1.5|0", "Cream|#f5f5dc|1.5|0", "Black|#2c2c2c|1.5|0", "Gray|#808080|1.5|0",
                       "Beige|#f5deb3|1.5|0", "Navy|#000080|1.5|0"}));
    EXPECT_EQ(rows(c, "SELECT b.name, group_concat(w.width_inches) FROM mat_boards b JOIN mat_board_widths w "
                      "ON w.mat_board_id = b.id GROUP BY b.id ORDER BY b.rowid"),
              (Strings{"White|0.375,0.5,0.75,1.0,1.25,1.5,2.0", "Cream|0.375,0.5,0.75,1.0,1.25,1.5,2.0",
                       "Black|0.375,0.5,0.75,1.0,1.25,1.5,2.0", "Gray|0.375,0.5,0.75,1.0,1.25,1.5,2.0",
                       "Beige|0.375,0.5,0.75,1.0,1.25,1.5,2.0", "Navy|0.375,0.5,0.75,1.0,1.25,1.5,2.0"}));
    EXPECT_EQ(scalar(c, "SELECT COUNT(DISTINCT id) FROM mat_board_widths"), 42);
    // Identifiers are lower-case hex in the UUID form; the 4 that opens the third group is the
    // version of a random UUID. The rest is left open by the star.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM frame_sizes WHERE id GLOB "
                        "'[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-4*'"),
              6);
}

TEST_F(DbTest, SetUpDatabaseIsOpenedAsItIs) {
    { auto db = open(); }
    {
        // The version is already 1, so the next open must neither refill the emptied table nor
        // reset the colour.
        auto c = raw();
        exec(c, "DELETE FROM frame_sizes");
        exec(c, "UPDATE mat_boards SET color = '#123456' WHERE name = 'White'");
    }
    { auto db = open(); }
    auto c = raw();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM frame_sizes"), 0);
    EXPECT_EQ(rows(c, "SELECT color FROM mat_boards WHERE name = 'White'"), (Strings{"#123456"}));
}

TEST_F(DbTest, UnsetVersionGetsTheSchemaAndOnlyTheMissingDefaults) {
    for (const char* version : {"0", "-1"}) {
        SCOPED_TRACE(version);
        // Each pass starts without a database file. On the first there is none to remove, which is
        // no error: remove just returns false.
        std::filesystem::remove(db_path());
        {
            auto c = raw();
            exec(c, "CREATE TABLE frame_sizes (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, width_inches REAL NOT "
                    "NULL, height_inches REAL NOT NULL, width_mm REAL NOT NULL, height_mm REAL NOT NULL, description "
                    "TEXT NOT NULL, is_custom BOOLEAN DEFAULT 0, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)");
            // This row takes the name of a default size but other measurements, so overwriting it
            // would show. The UNIQUE name is what a default of the same name would clash with.
            exec(c, std::string("INSERT INTO frame_sizes (id, name, width_inches, height_inches, width_mm, height_mm, "
                                "description) VALUES ('mine', '") + kFrameNames[2] + "', 9, 12, 1, 2, 'kept')");
            exec(c, std::string("PRAGMA user_version = ") + version);
        }
        { auto db = open(); }
        auto c = raw();
        EXPECT_EQ(rows(c, "SELECT id, width_inches, description FROM frame_sizes WHERE name = '" +
                              std::string(kFrameNames[2]) + "'"),
                  (Strings{"mine|9.0|kept"}));
        // The prepared row plus the five defaults whose names were not taken.
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM frame_sizes"), 6);
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM mat_board_widths"), 42);
        EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
    }
}

TEST_F(DbTest, FailedSeedingKeepsWhatWasMadeAndLeavesTheVersionUnset) {
    {
        auto c = raw();
        // A table that refuses the third default size.
        exec(c, "CREATE TABLE frame_sizes (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, width_inches REAL NOT "
                "NULL CHECK (width_inches < 8), height_inches REAL NOT NULL, width_mm REAL NOT NULL, height_mm REAL "
                "NOT NULL, description TEXT NOT NULL, is_custom BOOLEAN DEFAULT 0, created_at TEXT DEFAULT "
                "CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)");
    }
    auto db = PhotoDatabase::open(db_path(), photos_dir());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(db.error().display(), "Database error: CHECK constraint failed: width_inches < 8");
    auto c = raw();
    // The sizes 4 and 5 inches wide went in before 8 broke the limit, and they are not rolled
    // back. The mat boards come later, so their table exists but is empty.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM frame_sizes"), 2);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM mat_boards"), 0);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 0);
}

TEST_F(DbTest, OpenFailuresAreTypedErrors) {
    {  // a file where the photos folder belongs
        // The unnamed stream is closed at the end of this statement, so the file is there before
        // open runs.
        std::ofstream(photos_dir()) << "x";
        auto db = PhotoDatabase::open(db_path(), photos_dir());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().display(), "IO error: File exists (os error 17)");
        // Removed so that the next block fails on the database path and not on this file.
        std::filesystem::remove(photos_dir());
    }
    {  // a folder where the database file belongs
        std::filesystem::create_directory(dir.path / "adir");
        auto db = PhotoDatabase::open(dir.path / "adir", photos_dir());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().display(), "Database error: unable to open database file");
    }
    {  // a path SQLite cannot be given: refused before SQLite creates anything
        // SQLite expects file names in UTF-8, and the byte ff never occurs there.
        const std::filesystem::path bad = dir.path / "bad\xff.db";
        auto db = PhotoDatabase::open(bad, photos_dir());
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().kind(), AppError::Kind::Database);
        EXPECT_FALSE(std::filesystem::exists(bad));
    }
}

TEST_F(DbTest, ForeignKeysAreOnForTheConnection) {
    auto db = open();
    // By default SQLite leaves foreign keys off until a connection turns them on, so the statement
    // runs over the connection of db and not a raw one.
    auto r = db.conn().execute("DELETE FROM mat_boards WHERE name = 'Navy'");
    ASSERT_TRUE(r);
    auto c = raw();
    // Deleting Navy takes its seven widths along: 42 - 7 = 35.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM mat_board_widths"), 35);
    // The NOT NULL columns are all given values, so the missing board is what makes this fail.
    auto orphan = db.conn().execute("INSERT INTO mat_board_widths (id, mat_board_id, width_inches) VALUES ('w', 'none', 1)");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().display(), "Database error: FOREIGN KEY constraint failed");
}
