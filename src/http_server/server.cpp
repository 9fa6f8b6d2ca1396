#include "http_server/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/asio.hpp"

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "http_server/assets.hpp"
#include "http_server/multipart.hpp"
#include "http_server/routes.hpp"
#include "http_server/upload_files.hpp"

namespace korvale::http_server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kBodyChunkBytes = 64 * 1024;
constexpr size_t kWriteBatchBytes = 256 * 1024;
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kBoundaryErrorText = "Invalid `boundary` for `multipart/form-data` request";
constexpr std::string_view kMultipartReadErrorText = "Error parsing `multipart/form-data` request";

using Parser = http::request_parser<http::buffer_body>;

auto ec_token(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

void set_cloexec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// One answer before it is written.
struct Reply {
    http::status status = http::status::ok;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string owned;              // the body when it is built per request
    std::string_view constant_body; // or constant program data
    bool owns_body = false;
    bool close = false;      // the connection ends after this answer
    bool preflight = false;  // answer to OPTIONS

    std::string_view body() const { return owns_body ? std::string_view(owned) : constant_body; }

    static Reply bare(http::status s) {
        Reply r;
        r.status = s;
        return r;
    }
    static Reply text(http::status s, std::string content_type, std::string body) {
        Reply r;
        r.status = s;
        r.content_type = std::move(content_type);
        r.owned = std::move(body);
        r.owns_body = true;
        return r;
    }
    static Reply constant(std::string content_type, std::string_view body) {
        Reply r;
        r.content_type = std::move(content_type);
        r.constant_body = body;
        return r;
    }
};

Reply method_not_allowed(const char* allow) {
    Reply r = Reply::bare(http::status::method_not_allowed);
    r.headers.emplace_back("allow", allow);
    return r;
}

void emit_event(const UploadServerState& st, std::string_view name, const Json& payload) {
    if (!st.events) return;
    try {
        st.events(name, payload);
    } catch (...) {
        // A failure to deliver an event does not concern the upload.
    }
}

bool is_parse_error(const error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
    return ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_buffer && ec != http::error::need_more;
}

// A request with Transfer-Encoding whose last coding is not chunked has a body of
// unknown length: it is answered 400 and the connection closed, since whatever
// follows cannot be told apart from a next request.
bool body_length_unknowable(const http::request_header<>& h) {
    bool present = false;
    std::string_view last;
    const auto [first, end] = h.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != end; ++field) {
        present = true;
        last = {};  // a list that does not parse ends in no coding
        for (const auto& coding : http::ext_list(field->value()))
            last = std::string_view(coding.first.data(), coding.first.size());
    }
    return present && !beast::iequals(beast::string_view(last.data(), last.size()), "chunked");
}

bool transient_accept_error(const error_code& ec) {
    switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return ec.category() == boost::system::system_category();
    default:
        return false;
    }
}

class Session;

// The listener, the sessions and the shutdown of one server.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
    ServerCore(tcp::acceptor listener, UploadServerState state, ServerOptions options)
        : strand_(listener.get_executor()),
          acceptor_(std::move(listener)),
          state_(std::move(state)),
          options_(options),
          drained_(strand_) {}

    Task<void> run(ShutdownReceiver stop);

    const asio::any_io_executor& strand() const { return strand_; }
    const UploadServerState& state() const { return state_; }
    const ServerOptions& options() const { return options_; }
    bool stopping() const { return stopping_.load(); }

    void remove(Session* s, bool notify);

private:
    static Task<void> watch(std::shared_ptr<ServerCore> self, ShutdownReceiver stop);
    void begin_shutdown();
    bool no_sessions() {
        std::lock_guard lock(mutex_);
        return sessions_.empty();
    }

    asio::any_io_executor strand_;
    tcp::acceptor acceptor_;
    UploadServerState state_;
    ServerOptions options_;
    std::atomic<bool> stopping_{false};
    asio::steady_timer drained_;
    std::mutex mutex_;
    std::map<Session*, std::weak_ptr<Session>> sessions_;
    friend class Session;
};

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

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<ServerCore> core)
        : stream_(std::move(socket)), core_(std::move(core)) {}
    ~Session() { core_->remove(this, false); }

    asio::any_io_executor executor() { return stream_.get_executor(); }

    Task<void> run();

    // On this session's strand: an idle connection closes at once, a busy one
    // after the answer it is working on.
    void on_shutdown() {
        if (idle_) stream_.cancel();
    }

private:
    const ServerOptions& opts() const { return core_->options(); }
    const UploadServerState& state() const { return core_->state(); }

    Task<Reply> route(Parser& parser);
    Task<Reply> upload(Parser& parser, std::string boundary);
    Task<Result<std::string_view>> read_body(Parser& parser);
    Task<void> drain_body(Parser& parser);
    Task<bool> write_reply(const Reply& reply, unsigned version, bool head, bool keep_alive);
    Task<void> linger_close();

    // Upload steps; each answers an error reply when the upload must end.
    Task<std::optional<Reply>> flush_file(FilePart& f, bool close_after);
    Task<void> discard_file(FilePart& f);

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<ServerCore> core_;
    bool idle_ = false;
    uint64_t body_bytes_ = 0;
    std::unique_ptr<char[]> chunk_;
};

void ServerCore::remove(Session* s, bool notify) {
    bool empty;
    {
        std::lock_guard lock(mutex_);
        sessions_.erase(s);
        empty = sessions_.empty();
    }
    if (empty && notify) asio::post(strand_, [self = shared_from_this()] { self->drained_.cancel(); });
}

void ServerCore::begin_shutdown() {
    stopping_ = true;
    error_code ec;
    acceptor_.close(ec);
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto& [ptr, weak] : sessions_)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) asio::post(s->executor(), [s] { s->on_shutdown(); });
}

Task<void> ServerCore::watch(std::shared_ptr<ServerCore> self, ShutdownReceiver stop) {
    co_await stop.wait();
    self->begin_shutdown();
}

Task<void> ServerCore::run(ShutdownReceiver stop) {
    auto self = shared_from_this();
    error_code ec;
    const auto local = acceptor_.local_endpoint(ec);
    if (ec)
        log::out("HTTP server listening");
    else
        log::out("HTTP server listening on http://" + local.address().to_string() + ":" + std::to_string(local.port()));

    asio::co_spawn(strand_, watch(self, std::move(stop)), asio::detached);

    std::string failure;
    const asio::any_io_executor base = state_.runtime->executor();
    for (;;) {
        ec = {};
        tcp::socket socket = co_await acceptor_.async_accept(asio::any_io_executor(asio::make_strand(base)), ec_token(ec));
        if (stopping_) break;
        if (ec) {
            if (transient_accept_error(ec)) {
                asio::steady_timer pause(strand_, std::chrono::milliseconds(100));
                co_await pause.async_wait(ec_token(ec));
                continue;
            }
            failure = os_error_text(ec.value());
            break;
        }
        set_cloexec(socket.native_handle());
        auto session = std::make_shared<Session>(std::move(socket), self);
        {
            std::lock_guard lock(mutex_);
            sessions_.emplace(session.get(), session);
        }
        auto ex = session->executor();
        asio::co_spawn(ex, session->run(), [session](std::exception_ptr e) {
            if (e) log::err("HTTP connection error: " + describe_exception(e));
        });
    }
    if (!failure.empty()) {
        acceptor_.close(ec);
        log::err("HTTP server error: " + failure);
        co_return;
    }
    while (!no_sessions()) {
        drained_.expires_at(asio::steady_timer::time_point::max());
        co_await drained_.async_wait(ec_token(ec));
    }
    log::out("HTTP server stopped");
}

Task<void> Session::run() {
    auto self = shared_from_this();
    error_code ec;
    for (;;) {
        if (buffer_.size() == 0) {
            if (core_->stopping()) break;
            // Waiting for the next request: an idle connection.
            idle_ = true;
            stream_.expires_after(opts().idle_timeout);
            const size_t n = co_await stream_.async_read_some(buffer_.prepare(8192), ec_token(ec));
            idle_ = false;
            if (ec) break;
            buffer_.commit(n);
        }
        Parser parser;
        parser.header_limit(opts().max_header_bytes);
        // The upload route counts its own body bytes. (Boost 1.74 mishandles
        // boost::none here, so the limit is the largest value instead.)
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(opts().header_timeout);
        co_await http::async_read_header(stream_, buffer_, parser, ec_token(ec));
        if (ec) {
            if (is_parse_error(ec)) {
                const auto status = ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                                    : http::status::bad_request;
                Reply r = Reply::bare(status);
                if (co_await write_reply(r, 11, false, false)) co_await linger_close();
            }
            break;
        }
        if (body_length_unknowable(parser.get())) {
            if (co_await write_reply(Reply::bare(http::status::bad_request), 11, false, false)) co_await linger_close();
            break;
        }
        body_bytes_ = 0;
        const bool head = parser.get().method() == http::verb::head;
        const unsigned version = parser.get().version();
        Reply reply = co_await route(parser);
        const bool body_done = parser.is_done();
        const bool keep_alive = parser.keep_alive() && body_done && !reply.close && !core_->stopping();
        if (!co_await write_reply(reply, version, head, keep_alive)) break;
        if (!keep_alive) {
            if (!body_done || reply.close) {
                co_await linger_close();
            } else {
                stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            }
            break;
        }
    }
    stream_.socket().close(ec);
    core_->remove(this, true);
}

Task<bool> Session::write_reply(const Reply& r, unsigned version, bool head, bool keep_alive) {
    http::response<http::span_body<const char>> res{r.status, version};
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::vary, kVary);
    if (r.preflight) {
        res.set(http::field::access_control_allow_methods, "*");
        res.set(http::field::access_control_allow_headers, "*");
    } else {
        res.set(http::field::access_control_expose_headers, "*");
    }
    if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
    for (const auto& [name, value] : r.headers) res.set(name, value);
    res.keep_alive(keep_alive);
    const std::string_view body = r.body();
    if (head) {
        res.content_length(body.size());
    } else {
        res.body() = boost::beast::span<const char>(body.data(), body.size());
        res.prepare_payload();
    }
    error_code ec;
    stream_.expires_after(opts().write_timeout);
    if (head) {
        http::response_serializer<http::span_body<const char>> sr(res);
        co_await http::async_write_header(stream_, sr, ec_token(ec));
    } else {
        co_await http::async_write(stream_, res, ec_token(ec));
    }
    co_return !ec;
}

Task<void> Session::linger_close() {
    // Stop sending, then read and drop what the client still sends for a
    // while, so that it can read the answer before the connection closes.
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    stream_.expires_after(opts().linger_timeout);
    std::vector<char> sink(16 * 1024);
    uint64_t dropped = 0;
    while (dropped <= UPLOAD_BODY_LIMIT_BYTES) {
        const size_t n = co_await stream_.async_read_some(asio::buffer(sink), ec_token(ec));
        if (ec) break;
        dropped += n;
    }
}

Task<Reply> Session::route(Parser& parser) {
    const auto& req = parser.get();
    const Routing routing =
        route_request(req.method(), std::string_view(req.target().data(), req.target().size()), state().token);
    switch (routing.route) {
        case Route::Preflight: {
            Reply r = Reply::bare(http::status::ok);
            r.preflight = true;
            co_return r;
        }
        case Route::Page: co_return Reply::constant("text/html; charset=utf-8", UPLOAD_PAGE_HTML);
        case Route::Icon: {
            Reply r = Reply::constant("image/png", UPLOAD_ICON_PNG);
            r.headers.emplace_back("cache-control", "public, max-age=86400");
            co_return r;
        }
        case Route::UploadedFiles:
            co_return Reply::text(http::status::ok, "application/json",
                                  json::dump(uploaded_files_json(state().uploaded_files->snapshot())));
        case Route::Upload: {
            const auto ct = req[http::field::content_type];
            auto boundary = multipart_boundary(std::string_view(ct.data(), ct.size()));
            if (!boundary)
                co_return Reply::text(http::status::bad_request, "text/plain; charset=utf-8",
                                      std::string(kBoundaryErrorText));
            co_return co_await upload(parser, std::move(*boundary));
        }
        case Route::MethodNotAllowed: co_return method_not_allowed(routing.allow);
        case Route::Forbidden: co_return Reply::bare(http::status::forbidden);
        case Route::NotFound: break;
    }
    co_return Reply::bare(http::status::not_found);
}

Task<Result<std::string_view>> Session::read_body(Parser& parser) {
    if (!chunk_) chunk_ = std::make_unique<char[]>(kBodyChunkBytes);
    for (;;) {
        if (parser.is_done()) co_return std::string_view();
        parser.get().body().data = chunk_.get();
        parser.get().body().size = kBodyChunkBytes;
        error_code ec;
        stream_.expires_after(opts().read_timeout);
        co_await http::async_read_some(stream_, buffer_, parser, ec_token(ec));
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return err(ec.message());
        const size_t n = kBodyChunkBytes - parser.get().body().size;
        if (n == 0) continue;
        body_bytes_ += n;
        if (body_bytes_ > UPLOAD_BODY_LIMIT_BYTES) co_return err(std::string("length limit exceeded"));
        co_return std::string_view(chunk_.get(), n);
    }
}

Task<void> Session::drain_body(Parser& parser) {
    while (!parser.is_done()) {
        auto piece = co_await read_body(parser);
        if (!piece || piece->empty()) co_return;
    }
}

Task<std::optional<Reply>> Session::flush_file(FilePart& f, bool close_after) {
    const UploadServerState& st = state();
    std::string data = std::move(f.pending);
    f.pending.clear();
    KV_BLOCKING(step, *st.runtime, "",
                [folder = st.upload_dir, staged = f.staged, path = f.path, fd = f.fd.get(), opened = f.opened,
                 data = std::move(data),
                 close_after] { return write_step(folder, staged, path, fd, opened, data, close_after); });
    if (!step) {
        log::err("Failed to save file " + f.filename + " to " + f.path_text + ": " + step.error());
        co_await discard_file(f);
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
        co_await discard_file(f);
        co_return Reply::bare(http::status::internal_server_error);
    }
    if (step->save_errno != 0) {
        const int e = step->save_errno;
        log::err("Failed to save file " + f.filename + " to " + f.path_text + ": " + os_error_text(e));
        log::err("Error details: kind=" + io_error_kind(e) + ", raw_os_error=" + std::to_string(e));
        co_await discard_file(f);
        co_return Reply::bare(http::status::internal_server_error);
    }
    co_return std::nullopt;
}

Task<void> Session::discard_file(FilePart& f) {
    if (!f.opened && !f.fd) co_return;  // nothing was created
    const int fd = f.fd.release();  // remove_step closes it
    f.opened = false;
    KV_BLOCKING(done, *state().runtime, "", [fd, staged = f.staged, path = f.path] { remove_step(fd, staged, path); });
    (void)done;
}

Task<Reply> Session::upload(Parser& parser, std::string boundary) {
    const UploadServerState& st = state();
    log::out("Starting file upload processing...");

    const auto expect = parser.get()[http::field::expect];
    if (beast::iequals(expect, "100-continue") && !parser.is_done()) {
        http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
        error_code ec;
        stream_.expires_after(opts().write_timeout);
        co_await http::async_write(stream_, cont, ec_token(ec));
        if (ec) {
            Reply r = Reply::bare(http::status::bad_request);
            r.close = true;
            co_return r;
        }
    }

    MultipartReader reader(std::move(boundary));
    Json files = Json::array();
    int32_t count = 0;
    std::unique_ptr<FilePart> file;
    bool done = false;

    for (;;) {
        const auto event = reader.next();
        if (event == MultipartReader::Event::NeedInput) {
            auto piece = co_await read_body(parser);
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
                co_await discard_file(*file);
                continue;
            }
            file->pending.append(data);
            if (file->pending.size() >= kWriteBatchBytes) {
                if (auto failed = co_await flush_file(*file, false)) {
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
            if (auto failed = co_await flush_file(*f, true)) {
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
            co_await discard_file(*file);
            file.reset();
            continue;
        }
        done = event == MultipartReader::Event::Done;
        break;
    }

    log::out("Finished processing multipart fields. Total files: " + std::to_string(count));
    if (done) co_await drain_body(parser);  // the epilogue, so the connection stays usable
    if (count == 0) co_return Reply::bare(http::status::bad_request);
    Json body = Json::object();
    body["file_count"] = count;
    body["files"] = std::move(files);
    body["message"] = "Successfully uploaded " + std::to_string(count) + " file(s)";
    body["success"] = true;
    co_return Reply::text(http::status::ok, "application/json", json::dump(body));
}

}  // namespace

Result<tcp::acceptor> bind_upload_listener(asio::any_io_executor executor, uint16_t port) {
    tcp::acceptor acceptor(executor);
    error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) set_cloexec(acceptor.native_handle());
    if (!ec) acceptor.non_blocking(true, ec);
    // On Linux this option never lets two sockets listen on one port (that
    // would be SO_REUSEPORT, which is not set); it only lets a restarted server
    // bind while connections of the previous one wait out TIME_WAIT, which is
    // what a bind without it does on the platform the server was made for.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (!ec) acceptor.listen(UPLOAD_LISTEN_BACKLOG, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return err(os_error_text(ec.value()));
    }
    return acceptor;
}

Task<void> run_http_server(tcp::acceptor listener, UploadServerState state, ShutdownReceiver stop,
                           ServerOptions options) {
    auto core = std::make_shared<ServerCore>(std::move(listener), std::move(state), options);
    // The listener, the drain wait and the shutdown watch share the listener's strand.
    co_await asio::co_spawn(core->strand(), core->run(std::move(stop)), asio::use_awaitable);
}

void spawn_upload_server_task(Runtime& runtime, tcp::acceptor listener, UploadServerState state,
                              ShutdownReceiver stop, ServerOptions options) {
    runtime.spawn(run_http_server(std::move(listener), std::move(state), std::move(stop), options),
                  [](std::exception_ptr e) { log::err("HTTP server error: " + describe_exception(e)); });
}

}  // namespace korvale::http_server
