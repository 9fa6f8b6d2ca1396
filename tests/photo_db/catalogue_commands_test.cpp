// The catalogue commands through the dispatcher (also run under the sanitizers).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/app_fixture.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using korvale::testing::AppFixture;
using korvale::testing::TempHome;
namespace fs = std::filesystem;

// One scenario in a fixed order: later calls use the database, board and frame size made by
// earlier ones, and ids are taken from earlier answers.
TEST(CatalogueCommands, RunThroughTheDispatcher) {
    // Declared before the app so that the temporary home exists first and is removed after the app
    // is gone.
    TempHome home;
    AppFixture f;
    // The database state is not managed until init_photo_database has run, so the command is
    // refused before it can touch a catalogue.
    EXPECT_EQ(f.call("get_all_mat_boards").text(),
              "state not managed for field `state` on command `get_all_mat_boards`. You must call `.manage()` before "
              "using this command");
    ASSERT_EQ(f.call("init_photo_database").json, "null");
    EXPECT_TRUE(fs::exists(home.root / "data" / "com.korvale.app" / "photos.db"));
    EXPECT_FALSE(fs::exists(home.root / "data" / "com.korvale.app" / ".test_write"));
    // Initialising a second time is accepted and gives the same answer.
    ASSERT_EQ(f.call("init_photo_database").json, "null");

    auto sizes = json::parse(f.call("get_all_frame_sizes").json);
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->size(), 6u);

    const Json board = {{"name", "Teal"}, {"color", "#008080"}, {"thickness_mm", 2}, {"available_widths", {2, 1}}};
    auto made = f.call("create_mat_board", {{"request", board}});
    ASSERT_TRUE(made.ok) << made.json;
    // Creation answers with the widths in request order, as floating-point numbers even though
    // integers were sent.
    EXPECT_NE(made.json.find(R"("available_widths":[2.0,1.0])"), std::string::npos) << made.json;
    auto dup = f.call("create_mat_board", {{"request", board}});
    EXPECT_EQ(dup.text(), "Failed to create mat board: Database error: UNIQUE constraint failed: mat_boards.name");

    const std::string id = (*json::parse(made.json))["id"];
    Json update = board;
    update["id"] = id;
    update["available_widths"] = {3, 0.5};
    auto updated = f.call("update_mat_board", {{"request", update}});
    ASSERT_TRUE(updated.ok) << updated.json;
    // An update answers in ascending order: 3 and 0.5 come back as 0.5 and 3.0.
    EXPECT_NE(updated.json.find(R"("available_widths":[0.5,3.0])"), std::string::npos) << updated.json;
    EXPECT_EQ(f.call("delete_mat_board", {{"id", id}}).json, "null");

    auto frame = f.call("create_frame_size",
                        {{"request", {{"name", "X"}, {"width_inches", 18}, {"height_inches", 24}, {"description", ""}}}});
    ASSERT_TRUE(frame.ok) << frame.json;
    // 18 * 25.4 is 457.2, but the single-precision product prints as 457.19998.
    EXPECT_NE(frame.json.find(R"("width_mm":457.19998,"height_mm":609.6)"), std::string::npos) << frame.json;
    // Lengths that single precision cannot hold are refused in the catalogue's own words.
    const Json huge = {{"name", "Huge"}, {"width_inches", 1e38}, {"height_inches", 10}, {"description", ""}};
    // 1e38 itself fits in single precision, but 1e38 * 25.4 is 2.54e39, above the limit of about
    // 3.4e38.
    EXPECT_EQ(f.call("create_frame_size", {{"request", huge}}).text(),
              "Failed to create frame size: Invalid operation: Width is out of range");
    Json huge_update = huge;
    huge_update["id"] = (*json::parse(frame.json))["id"];
    EXPECT_EQ(f.call("update_frame_size", {{"request", huge_update}}).text(),
              "Failed to update frame size: Invalid operation: Width is out of range");
    Json wide_board = board;
    wide_board["name"] = "Wide";
    // The first width is valid, so the check has to go on to the second one.
    wide_board["available_widths"] = {1, 1e38};
    EXPECT_EQ(f.call("create_mat_board", {{"request", wide_board}}).text(),
              "Failed to create mat board: Invalid operation: Mat width is out of range");
    // The listing was taken before any custom size existed, so its first entry is a default.
    EXPECT_EQ(f.call("delete_frame_size", {{"id", (*sizes)[0]["id"]}}).text(),
              "Failed to delete frame size: Invalid operation: Cannot delete default frame size");
    // A request of the wrong type fails while the arguments are decoded, so the text lacks the
    // command's "Failed to update frame size" prefix.
    EXPECT_EQ(f.call("update_frame_size", {{"request", 5}}).text(),
              "invalid args `request` for command `update_frame_size`: invalid type: integer `5`, expected struct "
              "FrameSizeUpdateRequest");
}
