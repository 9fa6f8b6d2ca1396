// Listing, deletion with its warnings and count, selection and print records, the
// path report, and the name and hint rules of path imports.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "photo_db/photo_import.hpp"
#include "photo_db/photo_library.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::LibraryTest;
using photo_db::test::fixture;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
namespace fs = std::filesystem;

namespace {

class Library : public LibraryTest {
protected:
    // The column list is pasted into the query as it stands, so expressions such as
    // typeof(print_score) work. Each row comes back as one string, columns joined by a bar.
    std::vector<std::string> photo_rows(const std::string& columns) {
        auto c = raw();
        return rows(c, "SELECT " + columns + " FROM photos ORDER BY id");
    }
};

}  // namespace

TEST_F(Library, EmptyLibrary) {
    EXPECT_EQ(json::dump(photo_list_json(*db().list_photos())), R"({"photos":[],"total_count":0,"total_size":0})");
    EXPECT_EQ(*delete_all_photos_and_files(db()), 0u);
    EXPECT_TRUE(photo_path_report(db())->empty());
}

TEST_F(Library, DeletePhotoRemovesFilesThenRow) {
    stored("a", {1, 2, 3});
    stored("b", {4});
    write(photos_dir() / "large_thum_a.jpg", {9});

    // No row: nothing is touched.
    auto r = delete_photo_and_files(db(), "A");
    // Identifiers are compared case-sensitively, so A does not find a, and the failure comes
    // before any file is removed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Database error: Query returned no rows");
    // A stored file and a thumbnail for each of the two photos, plus the large thumbnail: 2 * 2 +
    // 1.
    EXPECT_EQ(photo_files().size(), 5u);

    CaptureStderr();
    ASSERT_TRUE(delete_photo_and_files(db(), "a"));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(photo_files(), (std::vector<std::string>{"b.jpg", "thum_b.jpg"}));
    EXPECT_EQ(photo_rows("id"), std::vector<std::string>{"b"});

    // Stored file already gone: one warning, the rest still goes.
    fs::remove(photos_dir() / "b.jpg");
    CaptureStderr();
    ASSERT_TRUE(delete_photo_and_files(db(), "b"));
    // Photo b never had a large thumbnail, yet only the stored file is reported: a missing large
    // thumbnail draws no warning.
    EXPECT_EQ(GetCapturedStderr(), "Warning: Failed to delete file " + (photos_dir() / "b.jpg").string() +
                                       ": No such file or directory (os error 2)\n");
    EXPECT_TRUE(photo_files().empty());
    EXPECT_TRUE(photo_rows("id").empty());
}

TEST_F(Library, DeleteAllCountsStoredFilesDeleted) {
    stored("a", {1}, "2024-05-01T10:00:00Z");
    stored("b", {2}, "2024-05-02T10:00:00Z");
    stored("c", {3}, "2024-05-03T10:00:00Z");
    write(photos_dir() / "large_thum_c.jpg", {9});
    fs::remove(photos_dir() / "b.jpg");
    fs::remove(photos_dir() / "thum_a.jpg");
    CaptureStderr();
    // The count follows stored files, not rows or thumbnails: a and c count although a has lost
    // its thumbnail, b does not because its file was already gone. Its row is still deleted.
    EXPECT_EQ(*delete_all_photos_and_files(db()), 2u);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: Failed to delete file " + (photos_dir() / "b.jpg").string() +
                  ": No such file or directory (os error 2)\n"
                  "Warning: Failed to delete thumbnail " + (photos_dir() / "thum_a.jpg").string() +
                  ": No such file or directory (os error 2)\n");
    EXPECT_TRUE(photo_files().empty());
    EXPECT_TRUE(photo_rows("id").empty());
}

TEST_F(Library, SelectionAndPrintRecords) {
    stored("a", {1});
    ASSERT_TRUE(record_selection(db(), "a"));
    const auto first = photo_rows("last_selected_time");
    ASSERT_TRUE(record_selection(db(), "a"));
    const auto second = photo_rows("last_selected_time");
    ASSERT_TRUE(time::parse_rfc3339(first[0])) << first[0];
    // The comparison is strict, so the stored text has to keep enough of the fraction to tell two
    // calls in quick succession apart.
    EXPECT_GT(*time::parse_rfc3339(second[0]), *time::parse_rfc3339(first[0]));
    EXPECT_TRUE(record_selection(db(), "nobody"));

    // No score keeps the stored one; 0 and negative scores are stored.
    const std::optional<int32_t> none;
    // The steps run on one row and build on each other: after the score 0 is stored, the next call
    // without a score gives 4|0, not 4|NULL, while print_count rises by one each time. The last
    // score is the largest int32_t.
    struct Step {
        std::optional<int32_t> score;
        const char* expected;  // print_count|print_score
    } steps[] = {{none, "1|NULL"}, {none, "2|NULL"}, {0, "3|0"}, {none, "4|0"}, {-7, "5|-7"}, {2147483647, "6|2147483647"}};
    time::Instant last_print{};
    for (const auto& s : steps) {
        ASSERT_TRUE(record_print(db(), {"a", s.score}));
        EXPECT_EQ(photo_rows("print_count, print_score")[0], s.expected);
        const auto when = time::parse_rfc3339(photo_rows("last_print_time")[0]);
        ASSERT_TRUE(when);
        EXPECT_GT(*when, last_print);
        last_print = *when;
    }
    EXPECT_EQ(photo_rows("typeof(print_score)")[0], "integer");
    EXPECT_TRUE(record_print(db(), {"nobody", 3}));
    EXPECT_EQ(photo_rows("print_count, print_score")[0], "6|2147483647");
}

TEST_F(Library, PathReportTellsWhichFilesExist) {
    stored("a", {1}, "2024-05-01T10:00:00Z");
    stored("b", {1}, "2024-05-02T10:00:00Z");
    fs::remove(photos_dir() / "thum_b.jpg");
    const std::string d = photos_dir().string();
    // Newest upload first: b from 2 May comes before a.
    EXPECT_EQ(*photo_path_report(db()),
              (std::vector<std::string>{
                  "Photo: b.jpg, thumbnail: " + d + "/thum_b.jpg (exists: false), file: " + d + "/b.jpg (exists: true)",
                  "Photo: a.jpg, thumbnail: " + d + "/thum_a.jpg (exists: true), file: " + d + "/a.jpg (exists: true)"}));
}

TEST(ImportNames, NameAndHintRules) {
    const auto png = fixture("rgb8.png");
    const auto jpeg = korvale::testing::test_jpeg(8, 8);
    // The literal holds zero bytes, so its length, 4 + 8 = 12, is given explicitly. It is split
    // after \x18 because the f of ftyp would otherwise be read as another hex digit.
    const auto heif = photo_db::test::bytes(std::string_view("\0\0\0\x18" "ftypheic", 12));
    const std::optional<std::string> none;
    // A given name wins once trimmed, unless nothing is left; the ideographic space U+3000 counts
    // as blank. Otherwise the last part of the path is used, with both slash kinds as separators,
    // and .. or an empty path gives unknown.
    struct Case {
        const char* path;
        std::optional<std::string> given;
        photo_db::test::ByteVec bytes;
        const char* name;
        // A jpg, jpeg, tiff or gif extension is lower-cased and kept even when the bytes say
        // otherwise. With heic, or with nothing after the dot, recognised content decides: JPEG
        // bytes turn photo.heic into jpg, but HEIF bytes leave it heic and leave "photo." with an
        // empty hint.
        const char* hint;
    } cases[] = {
        {R"(C:\pics\IMG_0001.JPG)", none, jpeg, "IMG_0001.JPG", "jpg"},
        {"/pics/a.png", std::string("  holiday.png  "), png, "holiday.png", "png"},
        {"/pics/a.png", std::string(" \t\u3000"), png, "a.png", "png"},
        {R"(C:\pics\scan)", none, png, "scan", "jpg"},  // no extension: content not examined
        {"/x/photo.heic", none, jpeg, "photo.heic", "jpg"},
        {"/x/photo.heic", none, heif, "photo.heic", "heic"},
        {"/x/.jpg", none, png, ".jpg", "jpg"},
        {"/x/photo.", none, png, "photo.", "png"},
        {"/x/photo.", none, heif, "photo.", ""},
        {"/x/IMG.JPEG", none, jpeg, "IMG.JPEG", "jpeg"},
        {"/x/a.Tiff", none, jpeg, "a.Tiff", "tiff"},
        {"/x/a.b.GIF", none, jpeg, "a.b.GIF", "gif"},
        {"/x/..", none, png, "unknown", "jpg"},
        {"", std::string(""), png, "unknown", "jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(import_original_name(c.path, c.given), c.name);
        EXPECT_EQ(import_format_hint(c.path, c.bytes), c.hint);
    }
}
