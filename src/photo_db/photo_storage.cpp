// Adding a photo: the stored file, its thumbnail and its row.
#include "common/uuid.hpp"
#include "photo_db/image.hpp"
#include "photo_db/photo_database.hpp"
#include "photo_db/photo_files.hpp"

namespace korvale::photo_db {
namespace fs = std::filesystem;
using photo_db::ThumbnailError;

// Works in the order decode, photo file, thumbnail, row, so that a row is inserted only once both
// its files are written. A failure up to and including the insert removes the files written by
// this call.
AppResult<Photo> PhotoDatabase::add_photo(std::string_view original_name, std::span<const std::uint8_t> bytes,
                                          std::string_view format_hint) {
    // One id names both files and the row, which ties them together.
    const std::string id = new_uuid_v4();
    const time::Instant upload_time = time::now();
    // This picks the file's extension only; the row keeps the caller's hint as given.
    const std::string stored_format = photo_db::normalize_format(format_hint, original_name, bytes);
    const fs::path file_path = photo_file_path(id, stored_format);
    const fs::path thumbnail_path = thumbnail_file_path(id);

    // Decoding comes before any write, so bytes that are no image leave nothing on disk.
    auto decoded = photo_db::decode_image(bytes);
    if (!decoded) return err(AppError::image(std::move(decoded).error()));
    // The upright image serves the thumbnail and the recorded size; the file itself keeps the
    // original bytes.
    const photo_db::DecodedImage upright =
        photo_db::apply_orientation(std::move(decoded).value(), photo_db::read_exif_orientation(bytes));

    if (auto written = write_whole_file(file_path, bytes); !written) {
        (void)remove_file(file_path);  // a partly written file
        return err(AppError::io_errno(written.error()));
    }

    const std::string hint = photo_db::ascii_lower(format_hint);
    // Judged by the hint in any letter case, not by the content: "JPEG" counts.
    const bool is_jpeg = hint == "jpg" || hint == "jpeg";
    // From here on a failure removes what this call wrote: no file without its row.
    auto thumbnail = photo_db::create_photo_thumbnail(bytes, upright, is_jpeg);
    if (!thumbnail) {
        (void)remove_file(file_path);
        ThumbnailError e = std::move(thumbnail).error();
        // A decoding failure is reported as an image error, any other with the thumbnail maker's
        // text as a general one.
        return err(e.decoding ? AppError::image(std::move(e.text)) : AppError::other(std::move(e.text)));
    }
    if (auto written = write_whole_file(thumbnail_path, *thumbnail); !written) {
        (void)remove_file(thumbnail_path);
        (void)remove_file(file_path);
        return err(AppError::io_errno(written.error()));
    }

    NewPhotoRow row;
    row.id = id;
    row.original_name = std::string(original_name);
    row.file_path = file_path;
    row.thumbnail_path = thumbnail_path;
    row.file_size = static_cast<int64_t>(bytes.size());
    row.upload_time = upload_time;
    row.width = upright.width();
    row.height = upright.height();
    row.format = std::string(format_hint);
    if (auto inserted = insert_photo_row(row); !inserted) {
        (void)remove_file(thumbnail_path);
        (void)remove_file(file_path);
        return err(std::move(inserted).error());
    }
    // Read back so that the answer includes the column defaults; if this read fails, the row and
    // its files stay.
    return get_photo(id);
}

}  // namespace korvale::photo_db
