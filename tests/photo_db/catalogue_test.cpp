/*
 * Tests the frame size and mat board catalogue directly on a database, without the command layer.
 * Requests go through the create, update, list and delete functions, and results are compared as
 * structures, as JSON text and as rows read with SQL. The tests that open a database begin with
 * six default sizes and six default boards, which the expected lists and counts build on. Failure
 * cases compare stored rows or counts before and after, since a refused change must leave neither
 * partial rows nor an open transaction.
 */
#include <cmath>
#include <limits>

#include "common/json.hpp"
#include "db_fixture.hpp"
#include "photo_db/catalogue.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::DbTest;
using Strings = std::vector<std::string>;

namespace {

// Compares numbers as the text an answer would contain, which shows single-precision rounding
// exactly. A value that is not finite becomes "null".
std::string f32_text(float v) { return json::dump(json::f32(v)); }

// Keeps the listing order and marks custom sizes, so one comparison checks both the sorting and
// the is_custom flag.
Strings names(const std::vector<FrameSize>& sizes) {
    Strings out;
    for (const auto& f : sizes) out.push_back(f.name + (f.is_custom ? " custom" : ""));
    return out;
}

// Takes the widths from to_json() in the order given, so a wrong order of widths shows up as well
// as a wrong order of boards.
Strings board_summaries(const std::vector<MatBoard>& boards) {
    Strings out;
    for (const auto& m : boards) out.push_back(json::dump(to_json(m)["available_widths"]) + " " + m.name);
    return out;
}

// The pointer refers into the given vector and is valid while that vector lives unchanged. It is
// null when no board has the name.
const MatBoard* find_board(const std::vector<MatBoard>& boards, const std::string& name) {
    for (const auto& m : boards)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace

TEST(Catalogue, MillimetresAreSinglePrecisionProducts) {
    const std::pair<float, const char*> cases[] = {
        {18, "457.19998"}, {24, "609.6"}, {5, "127.0"}, {10, "254.0"}, {4, "101.6"}, {6.5f, "165.09999"},
        {0, "0.0"},        {-2, "-50.8"}, {3.4e38f, "null"},
    };
    // 6.5 * 25.4 is 165.1 but prints as 165.09999 in single precision. The product of 3.4e38
    // overflows to infinity and gives "null".
    for (auto [inches, mm] : cases) EXPECT_EQ(f32_text(inches_to_mm(inches)), mm) << inches;
}

TEST_F(DbTest, FrameSizeListingOrderAndCreation) {
    auto db = open();
    FrameSizeCreateRequest req{"18\u00d724\"", 18, 24, ""};
    auto made = create_frame_size(db, req);
    ASSERT_TRUE(made) << made.error().display();
    const Json answer = to_json(*made);
    // The comparison starts at "name" because the generated id before it differs from run to run.
    EXPECT_EQ(json::dump(answer).substr(json::dump(answer).find("\"name\"")),
              "\"name\":\"18\u00d724\\\"\",\"width_inches\":18.0,\"height_inches\":24.0,\"width_mm\":457.19998,"
              "\"height_mm\":609.6,\"description\":\"\",\"created_at\":\"" +
                  time::to_answer(made->created_at) + "\",\"is_custom\":true}");
    // Names in mixed case show that sorting goes by character code: "B" and "Zed" come before "a".
    for (const char* name : {"a", "B", "Zed"}) ASSERT_TRUE(create_frame_size(db, {name, 1, 1, "x"}));

    auto list = list_frame_sizes(db);
    ASSERT_TRUE(list) << list.error().display();
    // Defaults come first and custom sizes after them, each group sorted by name as text. That
    // puts 11x14 before 4x6, as "1" sorts before "4".
    EXPECT_EQ(names(*list), (Strings{"11\u00d714\"", "16\u00d720\"", "4\u00d76\"", "5\u00d77\"", "8.5\u00d711\"",
                                     "8\u00d710\"", "18\u00d724\" custom", "B custom", "Zed custom", "a custom"}));
    // A custom size keeps its creation time; the stored text carries "+00:00".
    EXPECT_EQ((*list)[6].created_at, made->created_at);
    // Index 6 is the first entry after the six defaults, the 18x24 size created above.
    EXPECT_EQ((*list)[6].width_mm, made->width_mm);
    auto c = raw();
    // The column holds the single-precision value widened to double, so SQL shows 457.199981689453
    // where the answer prints 457.19998.
    EXPECT_EQ(rows(c, "SELECT substr(created_at, -6), width_mm FROM frame_sizes WHERE id = '" + made->id + "'"),
              (Strings{"+00:00|457.199981689453"}));

    auto again = create_frame_size(db, req);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Database error: UNIQUE constraint failed: frame_sizes.name");
}

TEST_F(DbTest, FrameSizeUpdateAndDelete) {
    auto db = open();
    auto list = list_frame_sizes(db);
    ASSERT_TRUE(list);
    const FrameSize def = (*list)[0];
    auto custom = create_frame_size(db, {"Custom", 2, 3, "mine"});
    ASSERT_TRUE(custom);

    // A default size can be changed, stays a default and still cannot be deleted.
    auto upd = update_frame_size(db, {def.id, "Square", 6.5f, 6.5f, "changed"});
    ASSERT_TRUE(upd) << upd.error().display();
    // The millimetres are worked out again from the new inches, not kept from the old size.
    EXPECT_EQ(json::dump(to_json(*upd)["width_mm"]), "165.09999");
    EXPECT_FALSE(upd->is_custom);
    EXPECT_EQ(upd->name, "Square");
    // The refusal depends on the stored default flag, so a new name and new lengths do not make
    // the size deletable.
    auto del = delete_frame_size(db, def.id);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().display(), "Invalid operation: Cannot delete default frame size");

    // Renaming onto another name changes neither row.
    auto clash = update_frame_size(db, {custom->id, "Square", 9, 9, "x"});
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().display(), "Database error: UNIQUE constraint failed: frame_sizes.name");
    auto c = raw();
    // The refused rename must not apply its other fields either: the custom size is still 2 inches
    // wide, not 9.
    EXPECT_EQ(rows(c, "SELECT name, width_inches FROM frame_sizes WHERE id IN ('" + def.id + "', '" + custom->id +
                          "') ORDER BY name"),
              (Strings{"Custom|2.0", "Square|6.5"}));

    auto unknown = update_frame_size(db, {"nope", "N", 1, 1, ""});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "Database error: Query returned no rows");

    ASSERT_TRUE(delete_frame_size(db, custom->id));
    // Deleting a size that is already gone is an error, with the same text as updating an unknown
    // id.
    auto twice = delete_frame_size(db, custom->id);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().display(), "Database error: Query returned no rows");
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM frame_sizes"), 6);
}

TEST_F(DbTest, LengthsWithoutAFiniteSinglePrecisionFormAreRefusedBeforeAnyChange) {
    auto db = open();
    // This size and the board below are valid rows for the update attempts to aim at.
    auto size = create_frame_size(db, {"Mine", 8, 10, ""});
    auto board = create_mat_board(db, {"Board", "#010101", 1, {0.5f}});
    ASSERT_TRUE(size && board);
    auto c = raw();
    // Gathers sizes and boards with their widths into one list. UNION ALL needs equal column
    // counts, hence the two zeros, and the fixed sort order makes two snapshots comparable.
    const auto snapshot = [&] {
        return rows(c, "SELECT name, width_inches, height_inches, width_mm, height_mm FROM frame_sizes UNION ALL "
                       "SELECT b.name, b.thickness_mm, w.width_inches, 0, 0 FROM mat_boards b "
                       "JOIN mat_board_widths w ON w.mat_board_id = b.id ORDER BY 1, 2, 3");
    };
    const Strings before = snapshot();
    const float inf = std::numeric_limits<float>::infinity();
    // 1e38 in is finite, its millimetres are not; 1e37 in is 2.54e38 mm and is kept.
    const struct {
        float width, height;
        const char* error;
    } frames[] = {{1e38f, 10, "Width"}, {8, 1e38f, "Height"}, {-1e38f, 10, "Width"}, {inf, 10, "Width"},
                  {std::nanf(""), 10, "Width"}};
    // Each pair is tried as a creation and as an update, and both must give the same text. The
    // value -1e38 shows that the size of the number counts, not just its upper end.
    for (const auto& f : frames) {
        const std::string want = std::string("Invalid operation: ") + f.error + " is out of range";
        auto made = create_frame_size(db, {"Huge", f.width, f.height, ""});
        ASSERT_FALSE(made) << f.width << " x " << f.height;
        EXPECT_EQ(made.error().display(), want);
        auto upd = update_frame_size(db, {size->id, "Huge", f.width, f.height, ""});
        ASSERT_FALSE(upd) << f.width << " x " << f.height;
        EXPECT_EQ(upd.error().display(), want);
    }
    const struct {
        float thickness;
        std::vector<float> widths;
        // The first case hides the bad width behind a valid one. The last has valid widths, so the
        // refusal comes from the thickness.
        const char* error;
    } boards[] = {{1, {0.5f, 1e38f}, "Mat width"}, {1, {inf}, "Mat width"}, {inf, {1}, "Thickness"}};
    for (const auto& b : boards) {
        const std::string want = std::string("Invalid operation: ") + b.error + " is out of range";
        auto made = create_mat_board(db, {"Huge", "#020202", b.thickness, b.widths});
        ASSERT_FALSE(made) << b.error;
        EXPECT_EQ(made.error().display(), want);
        auto upd = update_mat_board(db, {board->id, "Huge", "#020202", b.thickness, b.widths});
        ASSERT_FALSE(upd) << b.error;
        EXPECT_EQ(upd.error().display(), want);
    }
    // Neither the valid fields of a refused request nor any "Huge" row may have been stored.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(db.conn().in_transaction());

    auto large = create_frame_size(db, {"Large", 1e37f, 1, ""});
    ASSERT_TRUE(large) << large.error().display();
    // The expected text comes from the same single-precision product, so both sides round alike.
    EXPECT_EQ(json::dump(to_json(*large)["width_mm"]), json::dump(json::f32(1e37f * 25.4f)));
}

TEST_F(DbTest, UnreadableCatalogueRowsFailTheListing) {
    auto db = open();
    // SQLite keeps non-numeric text as TEXT even in a REAL column, so the update succeeds and the
    // trouble appears when the row is read.
    ASSERT_TRUE(db.conn().execute("UPDATE frame_sizes SET width_mm = 'wide' WHERE name = 'Large frame' OR "
                                  "description = 'Large frame'"));
    auto sizes = list_frame_sizes(db);
    // One unreadable row fails the whole listing; it is not skipped and no partial list is
    // returned.
    ASSERT_FALSE(sizes);
    EXPECT_EQ(sizes.error().display(),
              "Database error: Invalid column type TEXT at index 4 (width_mm), expected REAL");
    ASSERT_TRUE(db.conn().execute("UPDATE mat_boards SET is_custom = NULL WHERE name = 'Gray'"));
    auto boards = list_mat_boards(db);
    ASSERT_FALSE(boards);
    EXPECT_EQ(boards.error().display(),
              "Database error: Invalid column type NULL at index 4 (is_custom), expected INTEGER");
}

TEST_F(DbTest, MatBoardListingAndCreation) {
    auto db = open();
    // The colour is an ordinary word, and it is stored and returned as given. The widths are in
    // descending order to tell request order from sorted order.
    auto made = create_mat_board(db, {"Teal", "teal", 2, {2, 1}});
    ASSERT_TRUE(made) << made.error().display();
    // Creation repeats the request order [2.0,1.0], while the listing further down gives [1.0,2.0]
    // for the same board.
    EXPECT_EQ(json::dump(to_json(*made)),
              R"({"id":")" + made->id + R"(","name":"Teal","color":"teal","thickness_mm":2.0,)"
              R"("available_widths":[2.0,1.0],"created_at":")" + time::to_answer(made->created_at) +
                  R"(","is_custom":true})");
    // A board without widths is allowed and must still be listed, with an empty array.
    ASSERT_TRUE(create_mat_board(db, {"Bare", "#000000", 1, {}}));

    auto list = list_mat_boards(db);
    ASSERT_TRUE(list) << list.error().display();
    // Seven widths for each of the six default boards, which make the 42 width rows counted in the
    // deletion test.
    const std::string defaults = "[0.375,0.5,0.75,1.0,1.25,1.5,2.0] ";
    EXPECT_EQ(board_summaries(*list), (Strings{defaults + "Beige", defaults + "Black", defaults + "Cream",
                                               defaults + "Gray", defaults + "Navy", defaults + "White", "[] Bare",
                                               "[1.0,2.0] Teal"}));
    EXPECT_EQ(find_board(*list, "Teal")->created_at, made->created_at);
    EXPECT_FALSE(find_board(*list, "Navy")->is_custom);
}

TEST_F(DbTest, FailedMatBoardCreationLeavesNothingBehind) {
    auto db = open();
    auto c = raw();
    const int64_t widths_before = scalar(c, "SELECT COUNT(*) FROM mat_board_widths");
    // 1 and 1.0f are the same width, and a board may hold a width once. The error arises at the
    // width rows, so the new board row has to be undone as well.
    auto dup = create_mat_board(db, {"Twice", "#111111", 1, {1, 0.5f, 1.0f}});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().display(),
              "Database error: UNIQUE constraint failed: mat_board_widths.mat_board_id, mat_board_widths.width_inches");
    auto taken = create_mat_board(db, {"White", "#111111", 1, {3}});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().display(), "Database error: UNIQUE constraint failed: mat_boards.name");
    // Still the six defaults: neither "Twice" nor a second "White" was kept.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM mat_boards"), 6);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM mat_board_widths"), widths_before);
    EXPECT_FALSE(db.conn().in_transaction());
    // The same request without the repeat now succeeds.
    ASSERT_TRUE(create_mat_board(db, {"Twice", "#111111", 1, {1, 0.5f}}));
}

TEST_F(DbTest, MatBoardUpdateReplacesWidthsAllOrNothing) {
    auto db = open();
    auto board = create_mat_board(db, {"Mine", "#010101", 1, {0.5f, 1}});
    ASSERT_TRUE(board);
    auto c = raw();
    // Remembered to show below that an update replaces the width rows instead of editing them.
    const Strings old_ids = rows(c, "SELECT id FROM mat_board_widths WHERE mat_board_id = '" + board->id + "'");

    auto upd = update_mat_board(db, {board->id, "Mine 2", "#020202", 3, {2, 1, 0.5f}});
    ASSERT_TRUE(upd) << upd.error().display();
    // Sent as 2, 1, 0.5 and answered in ascending order.
    EXPECT_EQ(json::dump(to_json(*upd)["available_widths"]), "[0.5,1.0,2.0]");
    EXPECT_EQ(upd->name, "Mine 2");
    EXPECT_TRUE(upd->is_custom);
    EXPECT_EQ(upd->created_at, board->created_at);
    // Widths 0.5 and 1 exist before and after the update, yet their rows are new too, so an old
    // width row id must not be relied on after an update.
    for (const auto& id : rows(c, "SELECT id FROM mat_board_widths WHERE mat_board_id = '" + board->id + "'"))
        EXPECT_EQ(std::count(old_ids.begin(), old_ids.end(), id), 0) << "width rows get new identifiers";

    // Includes updated_at and the width row ids, so a change that was made and then put back by
    // hand would still show. The LEFT JOIN keeps boards without widths.
    const auto snapshot = [&] {
        return rows(c, "SELECT b.name, b.color, b.thickness_mm, b.updated_at, w.id, w.width_inches FROM mat_boards b "
                       "LEFT JOIN mat_board_widths w ON w.mat_board_id = b.id ORDER BY b.id, w.id");
    };
    const Strings before = snapshot();
    struct Case {
        MatBoardUpdateRequest req;
        const char* error;
    };
    // The two unknown ids fail at different points. With a width, the new width row refers to a
    // missing board and breaks the foreign key; without widths nothing breaks it, and the missing
    // board shows up as a query without rows.
    const Case failing[] = {
        {{board->id, "Mine 3", "#030303", 4, {1, 1}},
         "Database error: UNIQUE constraint failed: mat_board_widths.mat_board_id, mat_board_widths.width_inches"},
        {{board->id, "White", "#030303", 4, {1}}, "Database error: UNIQUE constraint failed: mat_boards.name"},
        {{"nope", "Ghost", "#030303", 4, {1}}, "Database error: FOREIGN KEY constraint failed"},
        {{"nope", "Ghost", "#030303", 4, {}}, "Database error: Query returned no rows"},
    };
    for (const auto& f : failing) {
        auto r = update_mat_board(db, f.req);
        ASSERT_FALSE(r) << f.req.name;
        EXPECT_EQ(r.error().display(), f.error);
        EXPECT_EQ(snapshot(), before) << f.req.name;
        EXPECT_FALSE(db.conn().in_transaction());
    }

    // A default board can be updated and stays a default.
    auto list = list_mat_boards(db);
    ASSERT_TRUE(list);
    const MatBoard* navy = find_board(*list, "Navy");
    // navy points into the list, which must stay alive until the request has been built.
    auto def = update_mat_board(db, {navy->id, "Navy", "#000090", 1.5f, {1}});
    ASSERT_TRUE(def);
    EXPECT_FALSE(def->is_custom);
}

TEST_F(DbTest, MatBoardDelete) {
    auto db = open();
    auto board = create_mat_board(db, {"Gone", "#ababab", 1, {1, 2, 3}});
    ASSERT_TRUE(board);
    ASSERT_TRUE(delete_mat_board(db, board->id));
    auto c = raw();
    // Deleting a board takes its three width rows with it.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM mat_board_widths WHERE mat_board_id = '" + board->id + "'"), 0);
    auto twice = delete_mat_board(db, board->id);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().display(), "Database error: Query returned no rows");

    auto list = list_mat_boards(db);
    ASSERT_TRUE(list);
    auto def = delete_mat_board(db, find_board(*list, "Cream")->id);
    ASSERT_FALSE(def);
    EXPECT_EQ(def.error().display(), "Invalid operation: Cannot delete default mat board");
    // 6 default boards with 7 widths each make 42: the refused deletion kept Cream's widths, and
    // none of the deleted board's are left.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM mat_board_widths"), 42);
}
