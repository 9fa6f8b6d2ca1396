/*
 * Composes a document's pages in memory and hands the encoded pages to deliver at the end. The
 * calls run start_doc, then start_page, stretch_dib and end_page for each page, then end_doc; doc_
 * and canvas_ show whether a document and a page are open, and calls out of order are refused. The
 * file functions below them check an output path and replace the file through a temporary one,
 * turning errno values into print error codes.
 */
#include "platform/page/composing_dc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>
#include <random>

#include "common/os_error.hpp"

namespace korvale::platform::print {

Status ComposingDeviceContext::start_doc(const DocInfo& doc) {
    if (doc_) return fail(code::kInvalidParameter, "a document is already started on this device context");
    if (doc.output) {
        // Checked before doc_ is set, so an unusable path is reported before any page is composed
        // and leaves no document open.
        auto checked = check_output_file(*doc.output);
        if (!checked) return checked;
    }
    doc_ = doc;
    pages_.clear();
    return {};
}

Status ComposingDeviceContext::start_page() {
    if (!doc_) return fail(code::kInvalidParameter, "no document is started");
    if (canvas_) return fail(code::kInvalidParameter, "a page is already started");
    // Computed in 64 bits, with negative sizes counted as 0 just as PageCanvas does. A 5000x7000
    // page needs 105,000,000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(std::max(geometry_.printable_width, 0)) *
                           static_cast<uint64_t>(std::max(geometry_.printable_height, 0)) * 3;
    if (bytes > kMaxComposedPageBytes)
        return fail(code::kNotEnoughMemory, "the page of " + std::to_string(geometry_.printable_width) + "x" +
                                                std::to_string(geometry_.printable_height) +
                                                " pixels is larger than a page can be composed (at most " +
                                                std::to_string(kMaxComposedPageBytes >> 20) + " MiB)");
    try {
        // If this throws, canvas_ stays empty and no page counts as started.
        canvas_ = std::make_unique<PageCanvas>(geometry_.printable_width, geometry_.printable_height);
    } catch (const std::bad_alloc&) {
        return fail(code::kNotEnoughMemory, "not enough memory for a page of " +
                                                std::to_string(geometry_.printable_width) + "x" +
                                                std::to_string(geometry_.printable_height) + " pixels");
    } catch (const std::length_error&) {
        return fail(code::kNotEnoughMemory, "the page is too large");
    }
    return {};
}

Status ComposingDeviceContext::stretch_dib(const Rect& dst, const Rect& src, const uint8_t* bits,
                                           const BitmapInfo& info) {
    if (!canvas_) return fail(code::kInvalidParameter, "no page is started", 0);
    // stretch does no checking of its own, so this must come before it.
    if (auto problem = check_stretch_args(dst, src, bits, info)) return fail(code::kInvalidParameter, *problem, 0);
    try {
        canvas_->stretch(dst, src, bits, dib_stride(info.width), mode_);
    } catch (const std::bad_alloc&) {
        return fail(code::kNotEnoughMemory, "not enough memory to scale the bitmap", 0);
    }
    return {};
}

Status ComposingDeviceContext::end_page() {
    if (!canvas_) return fail(code::kInvalidParameter, "no page is started");
    auto encoded = encode_page(*canvas_);
    // Released before the result is looked at: the page is over even if encoding failed. The
    // document then stays open without that page.
    canvas_.reset();
    if (!encoded) return fail(code::kGenFailure, encoded.error());
    pages_.push_back(std::move(encoded).value());
    return {};
}

Status ComposingDeviceContext::end_doc() {
    if (!doc_) return fail(code::kInvalidParameter, "no document is started");
    // A page left open is ended here. If that fails, the whole document is dropped and nothing is
    // delivered.
    if (canvas_) {
        auto ended = end_page();
        if (!ended) {
            (void)abort_doc();
            return ended;
        }
    }
    // State is moved out before deliver runs, so the context can start another document whatever
    // deliver returns.
    DocInfo doc = std::move(*doc_);
    doc_.reset();
    auto pages = std::move(pages_);
    pages_.clear();
    return deliver(doc, std::move(pages));
}

// Earlier pages are still held here, since deliver is called only from end_doc, so clearing the
// members is enough.
Status ComposingDeviceContext::abort_doc() {
    if (!doc_) return fail(code::kInvalidParameter, "no document is started");
    doc_.reset();
    canvas_.reset();
    pages_.clear();
    return {};
}

// Takes the error number as an argument because later calls may change errno. Numbers not listed
// become kOpenFailed.
Error file_error(int e, const std::string& path) {
    uint32_t c = code::kOpenFailed;
    switch (e) {
        case ENOENT: c = code::kPathNotFound; break;
        case ENOTDIR: c = code::kPathNotFound; break;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: c = code::kAccessDenied; break;
        case ENOSPC:
        case EDQUOT:
        case EIO: c = code::kWriteFault; break;
        case ENOMEM: c = code::kNotEnoughMemory; break;
        default: break;
    }
    return Error{c, "cannot write " + path + ": " + os_error_text(e)};
}

namespace {

// An existing output path must be one plain file: not a link, a device, a pipe
// or a socket, and no file that other names share. Writing replaces it.
std::optional<Error> unusable_output(const std::string& path, const struct stat& st) {
    // Tested ahead of the regular-file check so that a directory gets the system's own error text.
    if (S_ISDIR(st.st_mode)) return file_error(EISDIR, path);
    if (!S_ISREG(st.st_mode)) return Error{code::kAccessDenied, "cannot write " + path + ": not a regular file"};
    // Replacing the file by rename would change this name only, leaving the other names with the
    // old contents.
    if (st.st_nlink > 1)
        return Error{code::kAccessDenied, "cannot write " + path + ": the file has other names (hard links)"};
    return std::nullopt;
}

}  // namespace

Status check_output_file(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty()) return Err<Error>{file_error(ENOENT, path)};
    struct stat st {};
    // lstat looks at a link itself, so a link is refused as not a regular file. Its failure is no
    // error here, because the file need not exist yet.
    if (::lstat(path.c_str(), &st) == 0)
        if (auto problem = unusable_output(path, st)) return Err<Error>{std::move(*problem)};
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as "out.bin" has no parent part and belongs to the current directory.
    if (parent.empty()) parent = ".";
    if (::stat(parent.c_str(), &st) != 0) return Err<Error>{file_error(errno, path)};
    if (!S_ISDIR(st.st_mode)) return Err<Error>{file_error(ENOTDIR, path)};
    // Creating and renaming a file need write and search permission on its directory, not on the
    // file.
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return Err<Error>{file_error(errno, path)};
    return {};
}

// The bytes go to a temporary file beside the target, which is then renamed over it. Being in the
// same directory keeps the rename within one file system, so a reader opening the path finds
// either the old file or the complete new one.
Status write_output_file(const std::string& path, const std::string& bytes) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // An existing file is replaced by one with its permission bits and, where we
    // may, its owner.
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists)
        if (auto problem = unusable_output(path, existing)) return Err<Error>{std::move(*problem)};
    std::random_device rd;
    const std::string tmp =
        (dir / ("." + target.filename().string() + ".part-" + std::to_string(rd()))).string();
    // O_EXCL makes the open fail if the random name is taken, so no other file is overwritten.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Err<Error>{file_error(errno, path)};
    int problem = 0;
    if (exists) {
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)::fchown(fd, existing.st_uid, existing.st_gid);  // allowed to root only; else the file is ours
        // fchmod is not subject to the umask, so the old permission bits carry over exactly; the
        // mask leaves out the set-id and sticky bits.
        if (::fchmod(fd, existing.st_mode & 0777) != 0) problem = errno;
    }
    size_t done = 0;
    while (!problem && done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop continues from done. An interrupted
        // call is repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            problem = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that after a crash the path does not name a file whose data
    // never reached the disk.
    if (!problem && ::fsync(fd) != 0) problem = errno;
    // The descriptor is closed in every case, but an earlier error is kept as the one reported.
    if (::close(fd) != 0 && !problem) problem = errno;
    if (!problem && ::rename(tmp.c_str(), path.c_str()) != 0) problem = errno;
    // Any failure removes the temporary file, and an existing target keeps its contents.
    if (problem) {
        ::unlink(tmp.c_str());
        return Err<Error>{file_error(problem, path)};
    }
    return {};
}

}  // namespace korvale::platform::print
