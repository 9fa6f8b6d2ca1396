// GCC 12 reports Asio's recycling frame allocator as a new/delete mismatch
// when it inlines a coroutine frame's allocation (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http_server/upload_handler.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "http_server/multipart.hpp"
#include "http_server/upload_files.hpp"

namespace korvale::http_server {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

constexpr size_t kWriteBatchBytes = 256 * 1024;
constexpr std::string_view kMultipartReadErrorText = "Error parsing `multipart/form-data` request";

void emit_event(const UploadServerState& st, std::string_view name, const Json& payload) {
    if (!st.events) return;
    try {
        st.events(name, payload);
    } catch (...) {
        // A failure to deliver an event does not concern the upload.
    }
}

// One upload in progress: its staged file, its final name and the bytes not yet written.
struct FilePart {
    std::string id;
    std::string filename;
    fs::path path;    // the final name in the upload folder
    fs::path staged;  // where the part is written while it arrives
    std::string path_text;
    UniqueFd fd;  // the staged file while it is open
    bool opened = false;
    uint64_t size = 0;
    bool too_large = false;  // counted on to its end, not kept
    std::string pending;
};

// Outcome of one blocking file step.
struct FileStep {
    int fd = -1;
    bool opened = false;
    fs::path failed_folder;    // a folder that could not be created
    std::string folder_error;  // and why
    int save_errno = 0;        // opening, writing, renaming or closing failed
};

bool write_all(int fd, std::string_view data, int& error) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool make_folder(const fs::path& folder, FileStep& r) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) return true;
    r.failed_folder = folder;
    r.folder_error = os_error_text(ec);
    return false;
}

// Creates the folders and the staged file when needed, writes data and, when
// `finish`, renames the staged file to its final name in the upload folder and
// closes it. Runs on the blocking pool.
FileStep write_step(const fs::path& folder, const fs::path& staged, const fs::path& path, int fd, bool opened,
                    const std::string& data, bool finish) {
    FileStep r;
    r.fd = fd;
    r.opened = opened;
    if (r.fd < 0 && !r.opened) {
        if (!make_folder(folder, r)) return r;
        // Another upload may remove the emptied staging folder in between: make it again.
        for (int attempt = 0; attempt < 3 && r.fd < 0; ++attempt) {
            if (!make_folder(staged.parent_path(), r)) return r;
            r.fd = create_staged_file(staged);
            r.save_errno = r.fd < 0 ? errno : 0;
            if (r.fd < 0 && r.save_errno != ENOENT) break;
        }
        r.opened = true;
        if (r.fd < 0) return r;
    }
    if (!write_all(r.fd, data, r.save_errno)) return r;
    if (finish) {
        // Renamed while still open and locked, so that no clearing takes it on the way.
        if (!make_folder(folder, r)) return r;
        if (::rename(staged.c_str(), path.c_str()) != 0) {
            r.save_errno = errno;
            return r;
        }
        const int fd_to_close = std::exchange(r.fd, -1);
        if (::close(fd_to_close) != 0 && errno != EINTR) r.save_errno = errno;
        (void)::rmdir(staged.parent_path().c_str());  // only once no other part is staged
    }
    return r;
}

void remove_step(int fd, const fs::path& staged, const fs::path& path) {
    std::error_code ec;
    fs::remove(staged, ec);
    fs::remove(path, ec);
    if (fd >= 0) ::close(fd);
    (void)::rmdir(staged.parent_path().c_str());
}

Task<void> discard_file(const UploadServerState& st, FilePart& f) {
    if (!f.opened && !f.fd) co_return;  // nothing was created
    const int fd = f.fd.release();  // remove_step closes it
    f.opened = false;
    KV_BLOCKING(done, *st.runtime, "", [fd, staged = f.staged, path = f.path] { remove_step(fd, staged, path); });
    (void)done;
}

// Writes what the part has pending; answers the error reply when the upload must end.
Task<std::optional<Reply>> flush_file(const UploadServerState& st, FilePart& f, bool close_after) {
    std::string data = std::move(f.pending);
    f.pending.clear();
    KV_BLOCKING(step, *st.runtime, "",
                [folder = st.upload_dir, staged = f.staged, path = f.path, fd = f.fd.get(), opened = f.opened,
                 data = std::move(data),
                 close_after] { return write_step(folder, staged, path, fd, opened, data, close_after); });
    if (!step) {
        log::err("Failed to save file " + f.filename + " to " + f.path_text + ": " + step.error());
        co_await discard_file(st, f);
        co_return Reply::bare(http::status::internal_server_error);
    }
    // The step opens the staged file, or closes it once renamed.
    if (step->fd != f.fd.get()) {
        if (step->fd < 0) (void)f.fd.release();
        else f.fd.reset(step->fd);
    }
    f.opened = step->opened;
    if (!step->folder_error.empty()) {
        log::err("Failed to create upload directory " + utf8::path_text(step->failed_folder) + ": " +
                 step->folder_error);
        co_await discard_file(st, f);
        co_return Reply::bare(http::status::internal_server_error);
    }
    if (step->save_errno != 0) {
        const int e = step->save_errno;
        log::err("Failed to save file " + f.filename + " to " + f.path_text + ": " + os_error_text(e));
        log::err("Error details: kind=" + io_error_kind(e) + ", raw_os_error=" + std::to_string(e));
        co_await discard_file(st, f);
        co_return Reply::bare(http::status::internal_server_error);
    }
    co_return std::nullopt;
}

}  // namespace

Task<Reply> handle_upload(Session& session, RequestParser& parser, std::string boundary) {
    const UploadServerState& st = session.state();
    log::out("Starting file upload processing...");

    if (!co_await session.continue_if_expected(parser)) {
        Reply r = Reply::bare(http::status::bad_request);
        r.close = true;
        co_return r;
    }

    MultipartReader reader(std::move(boundary));
    Json files = Json::array();
    int32_t count = 0;
    std::unique_ptr<FilePart> file;
    bool done = false;

    for (;;) {
        const auto event = reader.next();
        if (event == MultipartReader::Event::NeedInput) {
            auto piece = co_await session.read_body(parser);
            if (!piece)
                reader.fail(piece.error());
            else if (piece->empty())
                reader.finish();
            else
                reader.feed(*piece);
            continue;
        }
        if (event == MultipartReader::Event::PartBegin) {
            const auto& h = reader.headers();
            const std::string field = h.name.value_or("unknown");
            log::out("Processing multipart field: " + field);
            if (field != "file") {
                log::out("Skipping non-file field: " + field);
                continue;
            }
            file = std::make_unique<FilePart>();
            file->filename = h.filename.value_or("unknown");
            file->id = new_uuid_v4();
            log::out("Processing file: " + file->filename + " (ID: " + file->id + ")");
            file->path = st.upload_dir / (file->id + "." + upload_extension(file->filename));
            file->staged = staging_folder_of(st.upload_dir) / file->path.filename();
            file->path_text = utf8::path_text(file->path);
            log::out("Saving file to: " + file->path_text);
            Json started = Json::object();
            started["file_id"] = file->id;
            started["file_path"] = file->path_text;
            started["filename"] = file->filename;
            started["start_time"] = time::to_answer(time::now());
            emit_event(st, "file-upload-started", started);
            continue;
        }
        if (event == MultipartReader::Event::PartData) {
            if (!file) continue;
            const std::string_view data = reader.data();
            file->size += data.size();
            if (file->too_large) continue;
            if (file->size > UPLOAD_MAX_FILE_BYTES) {
                // Read on to the part's end to learn its length; nothing more is kept.
                file->too_large = true;
                std::string().swap(file->pending);
                co_await discard_file(st, *file);
                continue;
            }
            file->pending.append(data);
            if (file->pending.size() >= kWriteBatchBytes) {
                if (auto failed = co_await flush_file(st, *file, false)) {
                    failed->close = true;
                    co_return std::move(*failed);
                }
            }
            continue;
        }
        if (event == MultipartReader::Event::PartEnd) {
            if (!file) continue;
            std::unique_ptr<FilePart> f = std::move(file);
            log::out("Read " + std::to_string(f->size) + " bytes from file: " + f->filename);
            if (f->size == 0) {
                log::err("Empty file: " + f->filename);
                continue;
            }
            if (f->too_large) {
                log::err("File too large: " + std::to_string(f->size) + " bytes (max: " +
                         std::to_string(UPLOAD_MAX_FILE_BYTES) + ")");
                Reply r = Reply::bare(http::status::payload_too_large);
                r.close = true;
                co_return r;
            }
            if (auto failed = co_await flush_file(st, *f, true)) {
                failed->close = true;
                co_return std::move(*failed);
            }
            log::out("Successfully saved file: " + f->filename + " (" + std::to_string(f->size) + " bytes)");
            UploadedFile record{f->id, f->filename, f->path_text, time::to_answer(time::now())};
            st.uploaded_files->insert(record);
            Json entry = Json::object();
            entry["file_path"] = record.file_path;
            entry["filename"] = record.filename;
            entry["id"] = record.id;
            entry["upload_time"] = record.upload_time;
            files.push_back(std::move(entry));
            ++count;
            Json uploaded = Json::object();
            uploaded["file_id"] = record.id;
            uploaded["file_path"] = record.file_path;
            uploaded["filename"] = record.filename;
            uploaded["upload_time"] = time::to_answer(time::now());
            emit_event(st, "file-uploaded", uploaded);
            continue;
        }
        if (event == MultipartReader::Event::Error && file) {
            log::err("Error reading file " + file->filename + ": " + std::string(kMultipartReadErrorText));
            co_await discard_file(st, *file);
            file.reset();
            continue;
        }
        done = event == MultipartReader::Event::Done;
        break;
    }

    log::out("Finished processing multipart fields. Total files: " + std::to_string(count));
    if (done) co_await session.drain_body(parser);  // the epilogue, so the connection stays usable
    if (count == 0) co_return Reply::bare(http::status::bad_request);
    Json body = Json::object();
    body["file_count"] = count;
    body["files"] = std::move(files);
    body["message"] = "Successfully uploaded " + std::to_string(count) + " file(s)";
    body["success"] = true;
    co_return Reply::text(http::status::ok, "application/json", json::dump(body));
}

}  // namespace korvale::http_server
