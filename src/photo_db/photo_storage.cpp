// Adding a photo: the stored file, its thumbnail and its row.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/uuid.hpp"
#include "photo_db/image.hpp"
#include "photo_db/photo_database.hpp"

namespace korvale {
namespace fs = std::filesystem;
namespace {

// Writes the bytes to a new or truncated file; errno on failure.
Result<void, int> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(errno);
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return err(error);
    return {};
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

AppResult<Photo> PhotoDatabase::add_photo(std::string_view original_name, std::span<const std::uint8_t> bytes,
                                          std::string_view format_hint) {
    const std::string id = new_uuid_v4();
    const time::Instant upload_time = time::now();
    const std::string stored_format = photo_db::normalize_format(format_hint, original_name, bytes);
    const fs::path file_path = photo_file_path(id, stored_format);
    const fs::path thumbnail_path = thumbnail_file_path(id);

    auto decoded = photo_db::decode_image(bytes);
    if (!decoded) return err(AppError::image(std::move(decoded).error()));
    const photo_db::DecodedImage upright =
        photo_db::apply_orientation(std::move(decoded).value(), photo_db::read_exif_orientation(bytes));

    if (auto written = write_file(file_path, bytes); !written) return err(AppError::io_errno(written.error()));

    const bool is_jpeg = ascii_iequals(format_hint, "jpg") || ascii_iequals(format_hint, "jpeg");
    auto thumbnail = photo_db::create_photo_thumbnail(bytes, upright, is_jpeg);
    if (!thumbnail) return err(AppError::other(std::move(thumbnail).error()));  // the stored photo stays
    if (auto written = write_file(thumbnail_path, *thumbnail); !written) {
        ::unlink(file_path.c_str());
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
    if (auto inserted = insert_photo_row(row); !inserted) return err(std::move(inserted).error());
    return get_photo(id);
}

}  // namespace korvale
