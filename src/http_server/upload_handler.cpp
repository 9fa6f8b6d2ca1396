// GCC 12 reports Asio's recycling frame allocator as a new/delete mismatch
// when it inlines a coroutine frame's allocation (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http_server/upload_handler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One "file" part: its names and, while it is written, its staged file.
struct FilePart {
    std::string id;
    std::string filename;
    std::string name;  // "<id>.<ext>", in the staging folder and then in the upload folder
    fs::path path;     // the final name in the upload folder
    std::string path_text;
    UniqueFd fd;           // the staged file while it is written
    bool created = false;  // the staged file exists
    uint64_t size = 0;
    bool too_large = false;  // counted on to its end, not kept
    std::string pending;
};

// Outcome of one blocking write step.
struct WriteStep {
    std::optional<StagingFolder> made;  // the request's staging folder, when this step made it
    std::optional<FolderFailure> folder_failure;
    int fd = -1;  // the staged file while it stays open
    bool created = false;
    int save_errno = 0;  // opening, writing or closing failed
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

// Makes the request's staging folder and the part's staged file when needed,
// writes data and, when `last`, closes the file. Runs on the blocking pool.
WriteStep write_step(const fs::path& upload_dir, int staging_fd, const std::string& name, int fd, bool created,
                     const std::string& data, bool last) {
    WriteStep r;
    r.fd = fd;
    r.created = created;
    if (staging_fd < 0) {
        auto made = create_staging_folder(upload_dir);
        if (!made) {
            r.folder_failure = std::move(made.error());
            return r;
        }
        staging_fd = made->fd.get();
        r.made = std::move(*made);
    }
    if (r.fd < 0) {
        r.fd = ::openat(staging_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (r.fd < 0) {
            r.save_errno = errno;
            return r;
        }
        r.created = true;
    }
    if (!write_all(r.fd, data, r.save_errno)) return r;
    if (last) {
        const int fd_to_close = std::exchange(r.fd, -1);
        if (::close(fd_to_close) != 0 && errno != EINTR) r.save_errno = errno;
    }
    return r;
}

void remove_step(int staging_fd, const std::string& name, int fd) {
    if (fd >= 0) ::close(fd);
    (void)::unlinkat(staging_fd, name.c_str(), 0);
}

void log_save_failure(const FilePart& f, int e) {
    log::err("Failed to save file " + f.filename + " to " + f.path_text + ": " + os_error_text(e));
    log::err("Error details: kind=" + io_error_kind(e) + ", raw_os_error=" + std::to_string(e));
}

// The files of one request. A part read whole waits in the request's staging
// folder until the whole body has arrived (or the request ends on its own
// refusal); only then is it moved into the upload folder, recorded and
// announced, so that a message cut short keeps and announces nothing.
class RequestFiles {
public:
    explicit RequestFiles(const UploadServerState& st) : st_(st) {}

    // Writes what the part has pending (and closes it when `last`); answers
    // the error reply when the upload must end. A failed part is discarded.
    Task<std::optional<Reply>> write(FilePart& f, bool last) {
        std::string data = std::move(f.pending);
        f.pending.clear();
        KV_BLOCKING(step, *st_.runtime, "",
                    [dir = st_.upload_dir, staging = staging_fd(), name = f.name, fd = f.fd.get(), created = f.created,
                     data = std::move(data),
                     last] { return write_step(dir, staging, name, fd, created, data, last); });
        if (!step) {
            log::err("Failed to save file " + f.filename + " to " + f.path_text + ": " + step.error());
            co_await discard(f);
            co_return Reply::bare(http::status::internal_server_error);
        }
        if (step->made) staging_ = std::move(*step->made);
        // The step opens the staged file, or closes it after the last piece.
        if (step->fd != f.fd.get()) {
            if (step->fd < 0) (void)f.fd.release();
            else f.fd.reset(step->fd);
        }
        f.created = step->created;
        if (step->folder_failure) {
            log::err("Failed to create upload directory " + utf8::path_text(step->folder_failure->folder) + ": " +
                     step->folder_failure->error);
            co_await discard(f);
            co_return Reply::bare(http::status::internal_server_error);
        }
        if (step->save_errno != 0) {
            log_save_failure(f, step->save_errno);
            co_await discard(f);
            co_return Reply::bare(http::status::internal_server_error);
        }
        co_return std::nullopt;
    }

    Task<void> discard(FilePart& f) {
        if (!f.created && !f.fd) co_return;  // nothing was created
        const int fd = f.fd.release();       // remove_step closes it
        f.created = false;
        KV_BLOCKING(done, *st_.runtime, "",
                    [staging = staging_fd(), name = f.name, fd] { remove_step(staging, name, fd); });
        (void)done;
    }

    // A part read whole, to be kept once the request may keep it.
    void hold(std::unique_ptr<FilePart> f) { held_.push_back(std::move(f)); }

    // Moves every held part into the upload folder, records and announces it.
    // A part that cannot be moved ends the upload with 500; the parts after it are discarded.
    Task<std::optional<Reply>> keep_held() {
        auto held = std::move(held_);
        held_.clear();
        for (size_t i = 0; i < held.size(); ++i) {
            FilePart& f = *held[i];
            KV_BLOCKING(moved, *st_.runtime, "", [staging = staging_fd(), name = f.name, path = f.path] {
                return ::renameat(staging, name.c_str(), AT_FDCWD, path.c_str()) == 0 ? 0 : errno;
            });
            if (!moved || *moved != 0) {
                if (moved) log_save_failure(f, *moved);
                else log::err("Failed to save file " + f.filename + " to " + f.path_text + ": " + moved.error());
                for (size_t j = i; j < held.size(); ++j) co_await discard(*held[j]);
                co_return Reply::bare(http::status::internal_server_error);
            }
            f.created = false;
            log::out("Successfully saved file: " + f.filename + " (" + std::to_string(f.size) + " bytes)");
            UploadedFile record{f.id, f.filename, f.path_text, time::to_answer(time::now())};
            st_.uploaded_files->insert(record);
            Json entry = Json::object();
            entry["file_path"] = record.file_path;
            entry["filename"] = record.filename;
            entry["id"] = record.id;
            entry["upload_time"] = record.upload_time;
            saved_.push_back(std::move(entry));
            Json uploaded = Json::object();
            uploaded["file_id"] = record.id;
            uploaded["file_path"] = record.file_path;
            uploaded["filename"] = record.filename;
            uploaded["upload_time"] = time::to_answer(time::now());
            emit_event(st_, "file-uploaded", uploaded);
        }
        co_return std::nullopt;
    }

    // Ends the upload with `r`, an error of the request's own (not a body cut
    // short): the parts read whole before it are kept.
    Task<Reply> refuse(Reply r) {
        if (auto failed = co_await keep_held()) r = std::move(*failed);
        r.close = true;
        co_return r;
    }

    Task<void> discard_held() {
        for (auto& f : held_) co_await discard(*f);
        held_.clear();
    }

    // Removes the staging folder, empty by now, and lets it go.
    Task<void> close() {
        if (!staging_) co_return;
        StagingFolder folder = std::move(*staging_);
        staging_.reset();
        KV_BLOCKING(done, *st_.runtime, "", [folder = std::move(folder)] { (void)::rmdir(folder.path.c_str()); });
        (void)done;
    }

    // The saved files' records, in the order of saving.
    Json& saved() { return saved_; }

private:
    int staging_fd() const { return staging_ ? staging_->fd.get() : -1; }

    const UploadServerState& st_;
    std::optional<StagingFolder> staging_;
    std::vector<std::unique_ptr<FilePart>> held_;
    Json saved_ = Json::array();
};

// Reads the parts of the body; every file part the request keeps is in `files`.
Task<Reply> read_parts(Session& session, RequestParser& parser, std::string boundary, RequestFiles& files) {
    const UploadServerState& st = session.state();
    MultipartReader reader(std::move(boundary));
    std::unique_ptr<FilePart> file;
    std::optional<BodyStop> stop;

    for (;;) {
        const auto event = reader.next();
        if (event == MultipartReader::Event::NeedInput) {
            auto piece = co_await session.read_body(parser);
            if (!piece) {
                stop = piece.error();
                reader.fail(*stop == BodyStop::Cut ? "body cut off" : "length limit exceeded");
            } else if (piece->empty()) {
                reader.finish();
            } else {
                reader.feed(*piece);
            }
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
            file->name = file->id + "." + upload_extension(file->filename);
            file->path = st.upload_dir / file->name;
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
                co_await files.discard(*file);
                continue;
            }
            file->pending.append(data);
            if (file->pending.size() >= kWriteBatchBytes) {
                if (auto failed = co_await files.write(*file, false)) co_return co_await files.refuse(std::move(*failed));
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
                co_return co_await files.refuse(Reply::bare(http::status::payload_too_large));
            }
            if (auto failed = co_await files.write(*f, true)) co_return co_await files.refuse(std::move(*failed));
            files.hold(std::move(f));
            continue;
        }
        if (event == MultipartReader::Event::Error && file) {
            log::err("Error reading file " + file->filename + ": " + std::string(kMultipartReadErrorText));
            co_await files.discard(*file);
            file.reset();
            continue;
        }
        break;  // Done, or an error between parts
    }

    // Only a message whose whole body arrived counts: read the rest of it (an
    // epilogue, or whatever follows malformed data) before keeping anything.
    if (!stop) stop = co_await session.drain_body(parser);
    if (stop == BodyStop::Cut) {
        co_await files.discard_held();
    } else if (auto failed = co_await files.keep_held()) {
        failed->close = true;
        co_return std::move(*failed);
    }

    const auto count = static_cast<int32_t>(files.saved().size());
    log::out("Finished processing multipart fields. Total files: " + std::to_string(count));
    if (count == 0) co_return Reply::bare(http::status::bad_request);
    Json body = Json::object();
    body["file_count"] = count;
    body["files"] = std::move(files.saved());
    body["message"] = "Successfully uploaded " + std::to_string(count) + " file(s)";
    body["success"] = true;
    co_return Reply::text(http::status::ok, "application/json", json::dump(body));
}

}  // namespace

Task<Reply> handle_upload(Session& session, RequestParser& parser, std::string boundary) {
    log::out("Starting file upload processing...");
    if (!co_await session.continue_if_expected(parser)) {
        Reply r = Reply::bare(http::status::bad_request);
        r.close = true;
        co_return r;
    }
    RequestFiles files(session.state());
    Reply reply = co_await read_parts(session, parser, std::move(boundary), files);
    co_await files.close();
    co_return reply;
}

}  // namespace korvale::http_server
