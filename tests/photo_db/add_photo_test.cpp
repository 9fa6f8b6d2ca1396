#include <fstream>
#include <iterator>

#include "db_fixture.hpp"
#include "photo_db/image.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::DbTest;
namespace fs = std::filesystem;

namespace {

// A JPEG of the given size made by our own encoder; with an orientation, an EXIF
// APP1 segment carrying it follows the SOI marker.
std::vector<uint8_t> jpeg(uint32_t w, uint32_t h, int orientation = 0) {
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
    auto img = photo_db::DecodedImage::from_pixels(w, h, photo_db::PixelLayout::Rgb8, std::move(px));
    EXPECT_TRUE(img);
    auto bytes = photo_db::create_thumbnail(*img, std::max(w, h), 90);
    EXPECT_TRUE(bytes);
    std::vector<uint8_t> out = std::move(bytes).value();
    if (orientation) {
        const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,             // APP1, "Exif"
                                'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,                 // TIFF header
                                0x00, 0x01,                                                   // one entry
                                0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,               // Orientation SHORT 1
                                0x00, static_cast<uint8_t>(orientation), 0x00, 0x00,          // value
                                0x00, 0x00, 0x00, 0x00};                                      // no IFD1
        out.insert(out.begin() + 2, std::begin(app1), std::end(app1));
    }
    return out;
}

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

size_t files_in(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

TEST_F(DbTest, AddPhotoStoresTheBytesTheThumbnailAndTheRow) {
    auto db = open();
    const auto bytes = jpeg(40, 30, 6);
    auto p = db.add_photo("IMG_1.JPG", bytes, "JPEG");
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->file_path, (photos_dir() / (p->id + ".jpg")).string());
    EXPECT_EQ(p->thumbnail_path, (photos_dir() / ("thum_" + p->id + ".jpg")).string());
    EXPECT_EQ(read_all(p->file_path), bytes);  // unchanged, EXIF included
    const auto thumb = read_all(p->thumbnail_path);
    ASSERT_GE(thumb.size(), 2u);
    EXPECT_EQ(thumb[0], 0xFF);
    EXPECT_EQ(thumb[1], 0xD8);
    EXPECT_EQ(p->format, "JPEG");
    EXPECT_EQ(p->original_name, "IMG_1.JPG");
    EXPECT_EQ(p->file_size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(p->width, 30);  // upright after orientation 6
    EXPECT_EQ(p->height, 40);
    EXPECT_EQ(p->print_count, 0);
    EXPECT_FALSE(p->last_selected_time);
    auto c = raw();
    EXPECT_EQ(rows(c, "SELECT substr(upload_time, -6), print_count FROM photos"),
              (std::vector<std::string>{"+00:00|0"}));

    // The stored format comes from the name when the hint is empty; the row keeps the hint.
    auto tif = db.add_photo("SCAN.TIFF", jpeg(8, 8), "");
    ASSERT_TRUE(tif) << tif.error().display();
    EXPECT_EQ(fs::path(tif->file_path).filename(), tif->id + ".tif");
    EXPECT_EQ(tif->format, "");

    // PNG bytes under a "jpg" hint: named .jpg, stored unchanged, decoded from the content.
    const auto png = read_all(fs::path(KORVALE_PHOTO_FIXTURES) / "rgb8.png");
    ASSERT_FALSE(png.empty());
    auto as_jpg = db.add_photo("photo.png", png, "jpg");
    ASSERT_TRUE(as_jpg) << as_jpg.error().display();
    EXPECT_EQ(fs::path(as_jpg->file_path).filename(), as_jpg->id + ".jpg");
    EXPECT_EQ(read_all(as_jpg->file_path), png);
    EXPECT_EQ(as_jpg->format, "jpg");
    EXPECT_TRUE(as_jpg->width && *as_jpg->width > 0);

    auto list = db.list_photos();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->total_count, 3);
}

TEST_F(DbTest, AddPhotoFailuresByStep) {
    auto db = open();
    auto c = raw();
    {  // undecodable bytes: no file, no row
        const std::string text = "just some text";
        auto p = db.add_photo("a.jpg", photo_db::bytes_of(text), "jpg");
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().kind(), AppError::Kind::Image);
        EXPECT_EQ(files_in(photos_dir()), 0u);
    }
    {  // pixel data that only the thumbnail reads is damaged: a decoding failure, the stored photo removed
        std::ifstream in(std::string(KORVALE_PHOTO_FIXTURES) + "/rgb8.png", std::ios::binary);
        std::vector<uint8_t> png(std::istreambuf_iterator<char>(in), {});
        png[60] ^= 0xFF;  // inside the compressed image data
        auto p = db.add_photo("a.png", png, "png");
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().display(), "Image processing error: damaged image data: vipspng: libpng read error");
        EXPECT_EQ(files_in(photos_dir()), 0u);
    }
    {  // the insert fails: both files removed, no row
        ASSERT_TRUE(db.conn().execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON photos BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        auto p = db.add_photo("a.jpg", jpeg(8, 8), "jpg");
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().display(), "Database error: refused");
        EXPECT_EQ(files_in(photos_dir()), 0u);
        ASSERT_TRUE(db.conn().execute("DROP TRIGGER refuse"));
    }
    {  // the photos folder is gone: the write fails with the system's text
        fs::remove_all(photos_dir());
        std::ofstream(photos_dir()) << "x";
        auto p = db.add_photo("a.jpg", jpeg(8, 8), "jpg");
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().display(), "IO error: Not a directory (os error 20)");
    }
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM photos"), 0);
}
