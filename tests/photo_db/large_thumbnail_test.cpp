// Large previews: size and orientation, reuse by touch, force, errors, and the
// pruning of the cache to 30 without ever dropping the answered preview.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "photo_db/large_thumbnail.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::LibraryTest;
using korvale::testing::test_jpeg;
using photo_db::test::ByteVec;
namespace fs = std::filesystem;

namespace {

class LargeThumbnail : public LibraryTest {
protected:
    fs::path preview(const std::string& id) { return photos_dir() / ("large_thum_" + id + ".jpg"); }
    // n previews of photos that are not in the table, last written at base, base+1, ...
    void old_previews(int n, time_t base) {
        for (int i = 0; i < n; ++i) {
            const auto p = preview("old" + std::to_string(100 + i));
            write(p, {0xFF, 0xD8});
            set_mtime(p, base + i);
        }
    }
    size_t preview_count() {
        size_t n = 0;
        for (const auto& f : photo_files()) n += f.rfind("large_thum_", 0) == 0 && f.ends_with(".jpg");
        return n;
    }
};

}  // namespace

TEST_F(LargeThumbnail, MadeUprightWithinTheLimitThenReusedByTouchOrRemadeByForce) {
    stored("p1", test_jpeg(3000, 2000, 6));
    auto path = generate_large_thumbnail(db(), "p1", false);
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(*path, preview("p1").string());
    EXPECT_EQ(photo_files(), (std::vector<std::string>{"large_thum_p1.jpg", "p1.jpg", "thum_p1.jpg"}));
    const ByteVec made = read(*path);
    auto px = photo_db::test::decode_jpeg(made);
    EXPECT_EQ(std::make_pair(px.width, px.height), std::make_pair(1000, 1500));
    // Rotated clockwise: the stored bottom-left (blue) is now top-left.
    EXPECT_TRUE(photo_db::test::near(px.at(10, 10), {0, 0, 255})) << px.at(10, 10)[0];

    // Reuse: content unchanged, only its last-write time moves.
    set_mtime(*path, 1'000'000);
    ASSERT_TRUE(generate_large_thumbnail(db(), "p1", false));
    EXPECT_EQ(read(*path), made);
    EXPECT_GT(mtime(*path).tv_sec, 1'000'000);
    write(*path, {1, 2, 3});
    ASSERT_TRUE(generate_large_thumbnail(db(), "p1", false));
    EXPECT_EQ(read(*path), (ByteVec{1, 2, 3}));
    // Force: made again from the stored photo.
    ASSERT_TRUE(generate_large_thumbnail(db(), "p1", true));
    EXPECT_EQ(read(*path), made);

    // A small photo keeps its size.
    stored("small", test_jpeg(640, 480));
    px = photo_db::test::decode_jpeg(read(*generate_large_thumbnail(db(), "small", false)));
    EXPECT_EQ(std::make_pair(px.width, px.height), std::make_pair(640, 480));
}

TEST_F(LargeThumbnail, Failures) {
    stored("missing", test_jpeg(40, 30));
    fs::remove(photos_dir() / "missing.jpg");
    stored("junk", photo_db::test::bytes("not an image"));
    struct Case {
        const char* id;
        const char* error;
    } cases[] = {
        {"nobody", "Database error: Query returned no rows"},
        {"missing", "Failed to read original image: No such file or directory (os error 2)"},
        {"junk", "Failed to decode original image: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = generate_large_thumbnail(db(), c.id, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display().rfind(c.error, 0), 0u) << r.error().display();
        EXPECT_FALSE(fs::exists(preview(c.id)));
    }
    EXPECT_EQ(preview_count(), 0u);
}

TEST_F(LargeThumbnail, PruningKeepsThirtyMostRecentlyUsedAndOnlyCountsExactNames) {
    stored("p1", test_jpeg(40, 30));
    old_previews(30, 1'000'000);
    write(photos_dir() / "large_thum_x.jpg.tmp", {1});
    write(photos_dir() / "large_thum_y.JPG", {1});
    ASSERT_TRUE(generate_large_thumbnail(db(), "p1", false));
    EXPECT_EQ(preview_count(), 30u);
    EXPECT_FALSE(fs::exists(preview("old100")));  // the oldest
    EXPECT_TRUE(fs::exists(preview("old101")));
    EXPECT_TRUE(fs::exists(photos_dir() / "large_thum_x.jpg.tmp"));
    EXPECT_TRUE(fs::exists(photos_dir() / "large_thum_y.JPG"));

    // 30 or fewer: nothing is deleted.
    fs::remove(preview("old101"));
    ASSERT_TRUE(generate_large_thumbnail(db(), "p1", false));
    EXPECT_EQ(preview_count(), 29u);
}

TEST_F(LargeThumbnail, TheAnsweredPreviewIsNeverPruned) {
    // Thirty others carry later times than now: the answered one still stays.
    stored("p1", test_jpeg(40, 30));
    const time_t future = ::time(nullptr) + 100'000;
    old_previews(31, future);
    for (bool force : {false, true, false}) {
        SCOPED_TRACE(force);
        auto r = generate_large_thumbnail(db(), "p1", force);
        ASSERT_TRUE(r);
        EXPECT_TRUE(fs::exists(*r));
        EXPECT_EQ(preview_count(), 30u);
    }
    EXPECT_FALSE(fs::exists(preview("old100")));
    EXPECT_FALSE(fs::exists(preview("old101")));
    EXPECT_TRUE(fs::exists(preview("old102")));
}
