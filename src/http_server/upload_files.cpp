#include "http_server/upload_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

fs::path staging_folder_of(const fs::path& upload_folder) {
    return upload_folder.parent_path() / (upload_folder.filename().string() + "-staging");
}

int create_staged_file(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return -1;
        struct stat st {};
        // A clearing that took the new file before it was locked has unlinked it: make it again.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return -1;
}

void clear_staged_files(const fs::path& staging_folder) {
    std::error_code ec;
    fs::directory_iterator it(staging_folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        const fs::path p = it->path();
        if (!fs::is_regular_file(fs::symlink_status(p, entry_ec)) || entry_ec) continue;
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Held by an upload still arriving (of this or an earlier server): it stays.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(p.c_str());
        ::close(fd);
    }
    (void)::rmdir(staging_folder.c_str());  // when nothing is left in it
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
