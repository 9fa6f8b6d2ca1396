#include "http_server/upload_files.hpp"

#include <cerrno>
#include <system_error>

namespace korvale::http_server {

namespace fs = std::filesystem;

std::string upload_extension(std::string_view sent_name) {
    static constexpr std::string_view allowed[] = {"jpg", "png", "bmp", "gif", "tif",
                                                   "jpeg", "webp", "tiff", "heic", "heif"};
    const size_t slash = sent_name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? sent_name : sent_name.substr(slash + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "jpg";
    std::string ext(last.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view a : allowed)
        if (ext == a) return ext;
    return "jpg";
}

void clear_upload_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        const fs::path p = it->path();
        const fs::file_status own = fs::symlink_status(p, entry_ec);
        if (entry_ec) continue;
        bool names_file = fs::is_regular_file(own);
        if (fs::is_symlink(own)) names_file = fs::is_regular_file(fs::status(p, entry_ec)) && !entry_ec;
        // remove() unlinks the entry itself; a link's target is never touched.
        if (names_file) fs::remove(p, entry_ec);
    }
}

std::string io_error_kind(int e) {
    switch (e) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "QuotaExceeded";
    case EROFS: return "ReadOnlyFilesystem";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ELOOP: return "FilesystemLoop";
    case EFBIG: return "FileTooLarge";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOMEM: return "OutOfMemory";
    case EBUSY: return "ResourceBusy";
    case EMFILE:
    case ENFILE: return "Uncategorized";
    default: return "Other";
    }
}

}  // namespace korvale::http_server
