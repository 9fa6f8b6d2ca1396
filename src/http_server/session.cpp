/*
 * Serves one client connection, request after request, until an error, a stop or an answer that
 * ends it. Session::run reads a header, has route choose or build the Reply, and writes it with
 * write_reply; uploads go on to handle_upload with the body still unread. Body bytes are pulled
 * piece by piece through read_body, which shares the stream, buffer_ and the byte count with run.
 * Whether the connection can be reused depends on the parser having reached the end of the body.
 */
#include "http_server/session.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "http_server/assets.hpp"
#include "http_server/multipart.hpp"
#include "http_server/routes.hpp"
#include "http_server/upload_handler.hpp"

namespace korvale::http_server {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kBodyChunkBytes = 64 * 1024;
constexpr const char* kVary = "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kBoundaryErrorText = "Invalid `boundary` for `multipart/form-data` request";

// Makes an awaited operation store its failure in ec instead of throwing, so each caller must look
// at ec afterwards.
auto ec_token(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

Reply method_not_allowed(const char* allow) {
    Reply r = Reply::bare(http::status::method_not_allowed);
    r.headers.emplace_back("allow", allow);
    return r;
}

// Tells malformed HTTP, which deserves an answer, from a connection that ended or failed. Timeouts
// and socket errors belong to other categories, and the excluded codes mean the input stopped
// early or more is needed.
bool is_parse_error(const error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
    return ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_buffer && ec != http::error::need_more;
}

// A request with Transfer-Encoding whose last coding is not chunked has a body of
// unknown length: it is answered 400 and the connection closed, since whatever
// follows cannot be told apart from a next request.
bool body_length_unknowable(const http::request_header<>& h) {
    // "gzip, chunked" ends in chunked, so the length is knowable; "chunked, gzip" does not. With
    // several Transfer-Encoding fields the last one decides, because last is reset for each.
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

}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<Listener> listener)
    : stream_(std::move(socket)), listener_(std::move(listener)) {}

// Also covers a session destroyed before run got to its own remove call; after a normal end this
// is the second call for the same session.
Session::~Session() { listener_->remove(this, false); }

Task<void> Session::run() {
    // Keeps the session alive while the coroutine is suspended, whoever else lets go of it.
    auto self = shared_from_this();
    error_code ec;
    for (;;) {
        // Bytes may be left over from the previous read when a client sends requests back to back;
        // waiting for new input then could stall a request that is already here.
        if (buffer_.size() == 0) {
            if (listener_->stopping()) break;
            // Waiting for the next request: an idle connection.
            idle_ = true;
            stream_.expires_after(opts().idle_timeout);
            // The first bytes are read by hand so that the idle timeout covers the wait between
            // requests, and the header timeout starts once a request has begun to arrive.
            const size_t n = co_await stream_.async_read_some(buffer_.prepare(8192), ec_token(ec));
            idle_ = false;
            if (ec) break;
            buffer_.commit(n);
        }
        // A parser handles a single message, so each request gets a new one, while buffer_ carries
        // over.
        RequestParser parser;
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
                // The request line may not have been understood, so the answer assumes HTTP/1.1
                // and a method other than HEAD.
                if (co_await write_reply(r, 11, false, false)) co_await linger_close();
            }
            break;
        }
        if (body_length_unknowable(parser.get())) {
            if (co_await write_reply(Reply::bare(http::status::bad_request), 11, false, false)) co_await linger_close();
            break;
        }
        // read_body adds to this count, so it must restart for each request or the limit would
        // apply to the whole connection.
        body_bytes_ = 0;
        const bool head = parser.get().method() == http::verb::head;
        const unsigned version = parser.get().version();
        Reply reply = co_await route(parser);
        const bool body_done = parser.is_done();
        // An unread rest of a body would be taken for the next request, so reuse requires
        // body_done. A stop that arrives while a request is served also ends the connection, after
        // its answer.
        const bool keep_alive = parser.keep_alive() && body_done && !reply.close && !listener_->stopping();
        if (!co_await write_reply(reply, version, head, keep_alive)) break;
        if (!keep_alive) {
            // Closing with input still unread can reset the connection and destroy the answer on
            // its way, for instance a 403 sent while the client is still uploading. With the body
            // fully read, ending the sending side is enough.
            if (!body_done || reply.close) {
                co_await linger_close();
            } else {
                stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            }
            break;
        }
    }
    stream_.socket().close(ec);
    listener_->remove(this, true);
}

// Returns whether the answer was written without error. The response body is a view into r, not a
// copy, so r must live until the write completes; a temporary in the awaiting expression does.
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
    // set replaces a field of the same name, so a reply's own header wins over the ones set above.
    for (const auto& [name, value] : r.headers) res.set(name, value);
    res.keep_alive(keep_alive);
    const std::string_view body = r.body();
    if (head) {
        // A HEAD answer states the length the GET body would have, but just the header is sent.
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
    // Set once before the loop, so the deadline covers the whole linger and a client that keeps
    // sending slowly cannot extend it.
    stream_.expires_after(opts().linger_timeout);
    std::vector<char> sink(16 * 1024);
    uint64_t dropped = 0;
    // The second bound, by amount: a fast sender is cut off once more than the upload limit has
    // been dropped.
    while (dropped <= UPLOAD_BODY_LIMIT_BYTES) {
        const size_t n = co_await stream_.async_read_some(asio::buffer(sink), ec_token(ec));
        if (ec) break;
        dropped += n;
    }
}

Task<Reply> Session::route(RequestParser& parser) {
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
            // A missing field reads as an empty value, which yields no boundary and so the 400
            // answer.
            const auto ct = req[http::field::content_type];
            auto boundary = multipart_boundary(std::string_view(ct.data(), ct.size()));
            if (!boundary)
                co_return Reply::text(http::status::bad_request, "text/plain; charset=utf-8",
                                      std::string(kBoundaryErrorText));
            co_return co_await handle_upload(*this, parser, std::move(*boundary));
        }
        case Route::MethodNotAllowed: co_return method_not_allowed(routing.allow);
        case Route::Forbidden: co_return Reply::bare(http::status::forbidden);
        case Route::NotFound: break;
    }
    co_return Reply::bare(http::status::not_found);
}

// A client that sent this expectation may hold back its body until told to go on, so call this
// before the first read_body. Returns true when there was nothing to send, and false only when the
// interim answer could not be written.
Task<bool> Session::continue_if_expected(const RequestParser& parser) {
    const auto expect = parser.get()[http::field::expect];
    if (!beast::iequals(expect, "100-continue") || parser.is_done()) co_return true;
    http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
    error_code ec;
    stream_.expires_after(opts().write_timeout);
    co_await http::async_write(stream_, cont, ec_token(ec));
    co_return !ec;
}

// Returns the next piece of the body, or an empty view at its end. A piece points into chunk_,
// which the next call overwrites, so use or copy it first.
Task<Result<std::string_view, BodyStop>> Session::read_body(RequestParser& parser) {
    if (!chunk_) chunk_ = std::make_unique<char[]>(kBodyChunkBytes);
    for (;;) {
        if (parser.is_done()) co_return std::string_view();
        parser.get().body().data = chunk_.get();
        parser.get().body().size = kBodyChunkBytes;
        error_code ec;
        // Renewed for each read, so it limits a pause in the upload and not its total time.
        stream_.expires_after(opts().read_timeout);
        co_await http::async_read_some(stream_, buffer_, parser, ec_token(ec));
        // Signals that the supplied buffer needs attention, not a failure; the bytes already
        // placed in it are valid.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return err(BodyStop::Cut);
        // The parser lowers size by what it stored: with 61440 of 65536 left, 4096 bytes arrived.
        const size_t n = kBodyChunkBytes - parser.get().body().size;
        // A read may consume only chunk framing. Returning its empty piece would look like the end
        // of the body, so read again.
        if (n == 0) continue;
        body_bytes_ += n;
        // A body of exactly the limit passes; the piece that crosses it is not handed out.
        if (body_bytes_ > UPLOAD_BODY_LIMIT_BYTES) co_return err(BodyStop::OverLimit);
        co_return std::string_view(chunk_.get(), n);
    }
}

// Reads and discards the rest of the body. An empty result means the end was reached, which run
// needs to keep the connection; otherwise it holds the reason the reading stopped.
Task<std::optional<BodyStop>> Session::drain_body(RequestParser& parser) {
    for (;;) {
        auto piece = co_await read_body(parser);
        if (!piece) co_return piece.error();
        if (piece->empty()) co_return std::nullopt;
    }
}

}  // namespace korvale::http_server
