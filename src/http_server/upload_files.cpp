/*
 * Handles uploads on disk: picks a stored file's extension, makes and clears folders, and names
 * errno values. A staging folder is marked by its name prefix and protected by an flock on its
 * open descriptor. create_staging_folder takes that lock and hands it to the caller with the
 * folder; clear_staging_folders removes only folders whose lock it can get at once. The two may
 * run at the same time, so the order of opening, locking and checking matters in both.
 */
#include "http_server/upload_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/os_error.hpp"
#include "common/uuid.hpp"

namespace korvale::http_server {

namespace fs = std::filesystem;

std::string upload_extension(std::string_view sent_name) {
    static constexpr std::string_view allowed[] = {"jpg", "png", "bmp", "gif", "tif",
                                                   "jpeg", "webp", "tiff", "heic", "heif"};
    const size_t slash = sent_name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? sent_name : sent_name.substr(slash + 1);
    const size_t dot = last.rfind('.');
    // A leading dot is not taken for an extension, so ".png" gives "jpg", while "a.b/Photo.PNG"
    // gives "png". The result is always an entry of the list above, so no other text from the sent
    // name gets through.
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
        // A link goes only when it leads to a regular file; one that dangles or leads to a folder
        // stays.
        if (fs::is_symlink(own)) names_file = fs::is_regular_file(fs::status(p, entry_ec)) && !entry_ec;
        // remove() unlinks the entry itself; a link's target is never touched.
        if (names_file) fs::remove(p, entry_ec);
    }
}

namespace {

constexpr std::string_view kStagingPrefix = ".staging-";

// Unlinks every entry of the open folder that is not itself a folder.
void remove_files_in(int folder_fd) {
    // closedir also closes the descriptor given to fdopendir, so the listing uses a duplicate and
    // folder_fd stays open. Duplicates share one flock lock and closing one does not release it,
    // so the caller's lock outlasts the listing.
    const int list_fd = ::dup(folder_fd);
    if (list_fd < 0) return;
    DIR* dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        (void)::unlinkat(folder_fd, e->d_name, 0);  // fails on a folder, which stays
    }
    ::closedir(dir);
}

}  // namespace

bool is_staging_folder_name(std::string_view name) { return name.substr(0, kStagingPrefix.size()) == kStagingPrefix; }

Result<StagingFolder, FolderFailure> create_staging_folder(const fs::path& upload_folder) {
    fs::path path;
    int error = 0;
    // Each round creates the upload folder again, because it may vanish before mkdir runs. After
    // the last round, or a failure not worth repeating, the caller gets the path tried and the
    // latest error.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ec;
        fs::create_directories(upload_folder, ec);
        if (ec) return err(FolderFailure{upload_folder, os_error_text(ec)});
        path = upload_folder / (std::string(kStagingPrefix) + new_uuid_v4());
        if (::mkdir(path.c_str(), 0700) != 0) {
            error = errno;
            if (error == ENOENT || error == EEXIST) continue;  // the upload folder went meanwhile, or a clash
            break;
        }
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            error = errno;
            (void)::rmdir(path.c_str());
            break;
        }
        struct stat st {};
        // Waits while a clearing holds the new folder. The lock lasts until the descriptor and its
        // duplicates are closed, which the end of the process also does, so a folder left behind
        // can be cleared later.
        if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
            error = errno;
            break;
        }
        // A removed folder can still be open and locked, but its link count is then 0. The check
        // has to follow the lock: from then on clear_staging_folders passes the folder by.
        if (st.st_nlink > 0) return StagingFolder{path, std::move(fd)};
        error = ENOENT;  // a clearing took the new folder before it was locked: make another
    }
    return err(FolderFailure{path, os_error_text(error)});
}

void clear_staging_folders(const fs::path& upload_folder) {
    std::error_code ec;
    fs::directory_iterator it(upload_folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path p = it->path();
        if (!is_staging_folder_name(p.filename().string())) continue;
        // Never follows a link: only a real folder of that name is opened.
        UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        // Held by an upload still arriving (of this or an earlier server): it stays.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // rmdir needs an empty folder, so the files go first; a sub-folder inside keeps the
        // staging folder in place. fd holds the lock until after rmdir, so a creator waiting for
        // it then finds the link count at 0.
        remove_files_in(fd.get());
        (void)::rmdir(p.c_str());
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
