// A photo database in a temporary folder with helpers for source files, stored
// photos and the photos folder's contents.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db_fixture.hpp"
#include "image_test_support.hpp"

namespace korvale::testing {

using photo_db::NewPhotoRow;
using photo_db::Photo;
using photo_db::test::ByteVec;

// Opens a fresh PhotoDatabase for each test and gives it files to work on. Tests seed it with
// stored() or source(), act through db(), then inspect the photos folder with photo_files(),
// read() and mtime(). write() and read() are public and static so that tests without this fixture
// can use them too.
class LibraryTest : public DbTest {
protected:
    void SetUp() override {
        auto opened = PhotoDatabase::open(db_path(), photos_dir());
        // A failure here ends SetUp with db_ empty; googletest then skips the test body, so db()
        // is not reached.
        ASSERT_TRUE(opened) << opened.error().display();
        db_.emplace(std::move(opened).value());
        std::filesystem::create_directories(src());
    }
    PhotoDatabase& db() { return *db_; }
    std::filesystem::path src() const { return dir.path / "src"; }

    // Writes a source file and answers its path.
    std::string source(const std::string& name, const ByteVec& bytes) {
        const auto p = src() / name;
        write(p, bytes);
        return p.string();
    }
public:
    static void write(const std::filesystem::path& p, const ByteVec& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static ByteVec read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return ByteVec(std::istreambuf_iterator<char>(in), {});
    }

protected:

    // A stored photo as an import leaves it: its row, its file and its thumbnail.
    Photo stored(const std::string& id, const ByteVec& bytes, const std::string& when = "2024-05-01T10:00:00Z") {
        NewPhotoRow r;
        r.id = id;
        r.original_name = id + ".jpg";
        r.file_path = db().photo_file_path(id, "jpg");
        r.thumbnail_path = db().thumbnail_file_path(id);
        r.file_size = static_cast<int64_t>(bytes.size());
        r.upload_time = *time::parse_rfc3339(when);
        // The size is a fixed 1 x 1 whatever the bytes hold, and the bytes need not be an image.
        // Tests that check dimensions must take them from the decoded file.
        r.width = 1;
        r.height = 1;
        r.format = "jpg";
        write(r.file_path, bytes);
        // Three filler bytes stand for the thumbnail; it exists but does not decode.
        write(r.thumbnail_path, {1, 2, 3});
        EXPECT_TRUE(db().insert_photo_row(r));
        return *db().get_photo(id);
    }

    // File names in the photos folder, sorted.
    std::vector<std::string> photo_files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(photos_dir())) out.push_back(e.path().filename());
        // Directory iteration has no defined order, so sorting makes the list comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    static void set_mtime(const std::filesystem::path& p, time_t seconds) {
        const struct timespec t[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
    }
    static struct timespec mtime(const std::filesystem::path& p) {
        // Zeroed first, so a file that cannot be examined reports time 0.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mtim;
    }

    std::optional<PhotoDatabase> db_;
};

// A w x h JPEG, optionally carrying an EXIF orientation.
inline ByteVec test_jpeg(std::uint32_t w, std::uint32_t h, int orientation = 0) {
    using namespace photo_db::test;
    ByteVec jpeg = jpeg_of(w, h, quadrants_rgb(w, h, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}), 80);
    if (orientation == 0) return jpeg;
    // Only the orientation tag is set; the pixels stay as stored. A 64 x 48 image with orientation
    // 6 is therefore 48 x 64 once upright.
    const auto block = ExifBlock().ifd0(0x0112, ExifBlock::Short, {std::uint32_t(orientation)}).build();
    return with_segments(jpeg, exif_app1(block));
}

}  // namespace korvale::testing
