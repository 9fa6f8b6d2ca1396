/*
 * Serves a preview from the photo folder, or builds it from the stored photo by reading, decoding,
 * turning and shrinking it. The folder itself is the cache, with file modification times as its
 * record of use. Both successful paths therefore finish by pruning, after the answered file has a
 * fresh time.
 */
#include "photo_db/large_thumbnail.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/handle.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "photo_db/image.hpp"
#include "photo_db/photo_files.hpp"

namespace korvale::photo_db {
namespace fs = std::filesystem;
namespace {

struct Candidate {
    fs::path path;
    struct timespec mtime;
};

// Newest first, with nanoseconds deciding within the same second. Equal times compare false both
// ways, as the sort requires.
bool newer(const Candidate& a, const Candidate& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
}

}  // namespace

fs::path large_thumbnail_path(const fs::path& photos_dir, std::string_view id) {
    return photos_dir / ("large_thum_" + std::string(id) + ".jpg");
}

void prune_large_thumbnails(const fs::path& photos_dir, const fs::path& keep, std::size_t limit) {
    Handle<DIR, ::closedir> dir(::opendir(photos_dir.c_str()));
    if (!dir) return;
    std::vector<Candidate> candidates;
    bool keep_listed = false;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        // Temporary files end in ".tmp" and so are neither counted nor deleted here.
        if (!name.starts_with("large_thum_") || !name.ends_with(".jpg") || !utf8::is_valid(name)) continue;
        Candidate c{photos_dir / name, {}};
        struct stat st {};
        if (::stat(c.path.c_str(), &st) != 0) continue;
        c.mtime = st.st_mtim;
        // Compares the paths as written, so keep must be built from the same photos_dir. Setting
        // it aside before sorting protects it whatever its time.
        if (c.path == keep) {
            keep_listed = true;
            continue;
        }
        candidates.push_back(std::move(c));
    }
    // The answered preview holds one of the places.
    const std::size_t places = keep_listed ? (limit > 0 ? limit - 1 : 0) : limit;
    if (candidates.size() + (keep_listed ? 1 : 0) <= limit) return;
    std::stable_sort(candidates.begin(), candidates.end(), newer);
    // With limit 30, keep listed and 31 others, places is 29 and the two oldest go, leaving 30
    // files.
    for (std::size_t i = places; i < candidates.size(); ++i) (void)remove_file(candidates[i].path);
}

AppResult<std::string> generate_large_thumbnail(PhotoDatabase& db, std::string_view id, bool force) {
    auto photo = db.get_photo(id);
    if (!photo) return err(std::move(photo).error());
    const fs::path target = large_thumbnail_path(db.photos_dir(), id);
    // Only the returned text may have invalid UTF-8 replaced; file operations use target.
    const std::string answer = utf8::lossy(target.native());

    const bool exists = file_metadata(target).exists;
    if (exists && !force) {
        (void)touch_last_write(target);
        prune_large_thumbnails(db.photos_dir(), target);
        return answer;
    }
    // With force the old preview goes before the photo is read, so a later failure leaves none.
    if (exists) (void)remove_file(target);

    auto read = read_regular_file(photo->file_path);
    if (!read) return err(AppError::other("Failed to read original image: " + read.error().text));
    // Shared because the decoded image may read its pixels from these bytes later, during
    // create_thumbnail.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(read).value());
    auto decoded = photo_db::decode_image(bytes);
    if (!decoded) return err(AppError::other("Failed to decode original image: " + decoded.error()));
    const photo_db::DecodedImage upright =
        photo_db::apply_orientation(std::move(decoded).value(), photo_db::read_exif_orientation(*bytes));
    auto jpeg = photo_db::create_thumbnail(upright, LARGE_THUMBNAIL_MAX_SIDE, LARGE_THUMBNAIL_JPEG_QUALITY);
    if (!jpeg) {
        // Damaged pixel data can surface only at this point, so it gets the same message as a
        // failed decode_image.
        if (jpeg.error().decoding) return err(AppError::other("Failed to decode original image: " + jpeg.error().text));
        return err(AppError::other(std::move(jpeg).error().text));
    }

    // Written beside the target and then renamed, so the final name never shows a half-written
    // file. The same folder keeps the rename within one file system.
    fs::path temporary = target;
    temporary += ".tmp";
    if (auto w = write_whole_file(temporary, *jpeg); !w) return err(AppError::io_errno(w.error()));
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) return err(AppError::io(ec));
    prune_large_thumbnails(db.photos_dir(), target);
    return answer;
}

}  // namespace korvale::photo_db
