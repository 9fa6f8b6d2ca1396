/*
 * Checks how rows of the photos table are written, read back and turned into JSON. The database
 * tests insert sample rows through insert_photo_row and read them with get_photo or list_photos;
 * several change the stored values with plain SQL in between, so the reading side meets values the
 * insert would not produce. A value of the wrong type or range fails the read, while timestamp
 * text that does not parse becomes the current time. The last test calls the timestamp parser
 * directly, without a database.
 */
#include "common/json.hpp"
#include "db_fixture.hpp"
#include "photo_db/photo.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::DbTest;
using namespace std::chrono_literals;

namespace {

// The paths come from db, so id a1 gives a1.jpg and thum_a1.jpg in its photos folder.
NewPhotoRow sample_row(PhotoDatabase& db, const std::string& id, time::Instant when, int64_t size = 1234) {
    NewPhotoRow r;
    r.id = id;
    r.original_name = "IMG_0001.JPG";
    r.file_path = db.photo_file_path(id, "jpg");
    r.thumbnail_path = db.thumbnail_file_path(id);
    r.file_size = size;
    r.upload_time = when;
    r.width = 3000;
    r.height = 4000;
    r.format = "JPEG";
    return r;
}

time::Instant at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

}  // namespace

TEST_F(DbTest, PhotoRowRoundTripsAndSerialisesInDeclaredOrder) {
    auto db = open();
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "a1", at("2024-05-01T10:20:30.5Z"))));
    auto c = raw();
    // One instant has two forms: the table keeps the offset as +00:00, the JSON below ends in Z.
    // The half second is padded to .500 in both.
    EXPECT_EQ(rows(c, "SELECT upload_time, print_count, typeof(last_selected_time), file_path FROM photos"),
              (std::vector<std::string>{"2024-05-01T10:20:30.500+00:00|0|null|" + (photos_dir() / "a1.jpg").string()}));

    auto p = db.get_photo("a1");
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(json::dump(serialize_photo(*p)),
              R"({"id":"a1","original_name":"IMG_0001.JPG","file_path":")" + (photos_dir() / "a1.jpg").string() +
                  R"(","thumbnail_path":")" + (photos_dir() / "thum_a1.jpg").string() +
                  R"(","file_size":1234,"upload_time":"2024-05-01T10:20:30.500Z","last_selected_time":null,)"
                  R"("print_count":0,"last_print_time":null,"print_score":null,"width":3000,"height":4000,)"
                  R"("format":"JPEG"})");

    // Times written by other roads are read by the same rule: offsets converted to UTC.
    auto upd = db.conn().execute(
        "UPDATE photos SET last_selected_time = '2024-05-01T12:00:00.000001+02:00', print_score = -3, "
        "last_print_time = '2024-05-02t01:02:03z'");
    ASSERT_TRUE(upd);
    p = db.get_photo("a1");
    ASSERT_TRUE(p);
    const Json j = serialize_photo(*p);
    // 12:00 at +02:00 becomes 10:00 UTC. The fraction is printed with six digits here, three
    // above, and left out for whole seconds.
    EXPECT_EQ(j["last_selected_time"], "2024-05-01T10:00:00.000001Z");
    EXPECT_EQ(j["last_print_time"], "2024-05-02T01:02:03Z");
    EXPECT_EQ(j["print_score"], -3);
}

TEST_F(DbTest, GetPhotoMatchesTheIdentifierExactly) {
    auto db = open();
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "3f2a-bc", time::now())));
    for (const char* id : {"3F2A-BC", " 3f2a-bc", "3f2a-bc ", "", "3f2a"}) {
        auto p = db.get_photo(id);
        ASSERT_FALSE(p) << id;
        EXPECT_EQ(p.error().display(), "Database error: Query returned no rows");
    }
}

TEST_F(DbTest, ListPhotosNewestFirstWithCountAndSize) {
    auto db = open();
    auto empty = db.list_photos();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->photos.empty());
    EXPECT_EQ(empty->total_count, 0);
    EXPECT_EQ(empty->total_size, 0);

    // Insertion order is old, new, mid and id order is mid, new, old, so neither can pass for the
    // expected order by upload time.
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "old", at("2024-01-01T00:00:00Z"), 10)));
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "new", at("2024-03-01T00:00:00Z"), 20)));
    // Above 4294967295, so a size or total held in 32 bits would be cut off.
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "mid", at("2024-02-01T00:00:00Z"), 5'000'000'000)));
    auto list = db.list_photos();
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->photos.size(), 3u);
    EXPECT_EQ(list->photos[0].id, "new");
    EXPECT_EQ(list->photos[1].id, "mid");
    EXPECT_EQ(list->photos[2].id, "old");
    EXPECT_EQ(list->total_count, 3);
    EXPECT_EQ(list->total_size, 5'000'000'030);
}

TEST_F(DbTest, RowsAreReadWithStrictTypes) {
    struct Case {
        const char* change;    // applied to the single row
        const char* expected;  // display text of the read error
    };
    // SQLite keeps a value that its column type cannot convert as it is: twelve stays TEXT and 1.5
    // stays REAL in an INTEGER column, so the reader has to check. The two out-of-range numbers
    // lie one past either end of int32_t. The index counts columns from 0, with id first.
    const Case cases[] = {
        {"print_count = NULL", "Database error: Invalid column type NULL at index 7 (print_count), expected INTEGER"},
        {"file_size = 'twelve'", "Database error: Invalid column type TEXT at index 4 (file_size), expected INTEGER"},
        {"width = 2147483648", "Database error: Integer 2147483648 out of range at index 10 (width)"},
        {"print_score = -2147483649", "Database error: Integer -2147483649 out of range at index 9 (print_score)"},
        {"height = 1.5", "Database error: Invalid column type REAL at index 11 (height), expected INTEGER"},
        {"original_name = CAST(X'4142FF' AS TEXT)", "Database error: Invalid UTF-8 text at index 1 (original_name)"},
        {"format = X'6A7067'", "Database error: Invalid column type BLOB at index 12 (format), expected TEXT"},
        {"last_print_time = X'00'", "Database error: Invalid column type BLOB at index 8 (last_print_time), expected TEXT"},
    };
    auto db = open();
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "p", time::now())));
    // Row q stays intact, so the listing can only fail because of p.
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "q", time::now())));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Each case runs in its own savepoint, so the damage of one is undone before the next.
        // ROLLBACK TO keeps the savepoint open, which is why RELEASE follows.
        ASSERT_TRUE(db.conn().execute("SAVEPOINT s"));
        ASSERT_TRUE(db.conn().execute(std::string("UPDATE photos SET ") + c.change + " WHERE id = 'p'"));
        auto one = db.get_photo("p");
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().display(), c.expected);
        auto all = db.list_photos();  // one bad row fails the whole listing
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error().display(), c.expected);
        ASSERT_TRUE(db.conn().execute("ROLLBACK TO s"));
        ASSERT_TRUE(db.conn().execute("RELEASE s"));
    }
}

TEST_F(DbTest, UnparsableStoredTimeReadsAsNow) {
    auto db = open();
    ASSERT_TRUE(db.insert_photo_row(sample_row(db, "p", time::now())));
    // CURRENT_TIMESTAMP yields text such as 2024-05-01 10:20:30, with no offset, so it does not
    // parse as RFC 3339 any more than soon does.
    ASSERT_TRUE(db.conn().execute("UPDATE photos SET upload_time = CURRENT_TIMESTAMP, last_selected_time = 'soon'"));
    const auto before = time::now();
    auto p = db.get_photo("p");
    ASSERT_TRUE(p);
    EXPECT_GE(p->upload_time, before);
    ASSERT_TRUE(p->last_selected_time);
    EXPECT_GE(*p->last_selected_time, before);
}

TEST_F(DbTest, PathsThatAreNotUnicodeAreStoredLossily) {
    auto db = open();
    NewPhotoRow r = sample_row(db, "x", time::now());
    r.file_path = photos_dir() / "bad\xff.jpg";
    ASSERT_TRUE(db.insert_photo_row(r));
    auto p = db.get_photo("x");
    ASSERT_TRUE(p) << p.error().display();
    // The lone byte ff is not valid UTF-8 and turns into U+FFFD, the bytes ef bf bd, so the stored
    // path no longer names the same file.
    EXPECT_EQ(p->file_path, (photos_dir() / "bad\xef\xbf\xbd.jpg").string());
}

TEST(ParseTimestamp, StoredTextsByTheReadingRule) {
    // A space may stand for the T as long as an offset follows. 10:20:30 at -01:30 is 11:50:30
    // UTC; 23:59:59.5 at +01:00 is 22:59:59.5.
    const std::pair<const char*, const char*> parsed[] = {
        {"2024-05-01T10:20:30+00:00", "2024-05-01T10:20:30Z"},
        {"2024-05-01 10:20:30.123456789-01:30", "2024-05-01T11:50:30.123456789Z"},
        {"2024-12-31T23:59:59.5+01:00", "2024-12-31T22:59:59.500Z"},
    };
    for (auto [in, out] : parsed) EXPECT_EQ(time::to_answer(parse_timestamp_or_now(in)), out) << in;
    for (const char* in : {"2024-05-01 10:20:30", "", "2024-02-30T00:00:00Z", "yesterday"}) {
        const auto before = time::now();
        EXPECT_GE(parse_timestamp_or_now(in), before) << in;
    }
}
