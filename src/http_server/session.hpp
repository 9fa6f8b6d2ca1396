// One connection of the upload server: reads requests one after another,
// routes each, writes the answers and keeps the connection alive between them,
// with a time limit on every wait. A route that wants the request body (the
// upload handler) reads it through the session, piece by piece.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "http_server/listener.hpp"
#include "http_server/reply.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace korvale::http_server {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Why a request body cannot be read on.
enum class BodyStop {
    Cut,        // the connection failed, ended or timed out, or the body was malformed, before its end
    OverLimit,  // the body passed UPLOAD_BODY_LIMIT_BYTES
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::ip::tcp::socket socket, std::shared_ptr<Listener> listener);
    ~Session();

    asio::any_io_executor executor() { return stream_.get_executor(); }

    Task<void> run();

    // On this session's strand: an idle connection closes at once, a busy one
    // after the answer it is working on.
    void on_shutdown() {
        if (idle_) stream_.cancel();
    }

    const UploadServerState& state() const { return listener_->state(); }

    // Writes 100 Continue when the client waits for it before sending the body.
    // False when that write failed.
    Task<bool> continue_if_expected(const RequestParser& parser);
    // The next piece of the body, empty once the body has ended, or why it cannot be read.
    Task<Result<std::string_view, BodyStop>> read_body(RequestParser& parser);
    // Reads the rest of the body and drops it: nothing once its end was read.
    Task<std::optional<BodyStop>> drain_body(RequestParser& parser);

private:
    const ServerOptions& opts() const { return listener_->options(); }

    Task<Reply> route(RequestParser& parser);
    Task<bool> write_reply(const Reply& reply, unsigned version, bool head, bool keep_alive);
    Task<void> linger_close();

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::shared_ptr<Listener> listener_;
    bool idle_ = false;
    uint64_t body_bytes_ = 0;
    std::unique_ptr<char[]> chunk_;
};

}  // namespace korvale::http_server
