#include "http_server/listener.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/strand.hpp>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "http_server/server.hpp"
#include "http_server/session.hpp"

namespace korvale::http_server {

using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

auto ec_token(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

void set_cloexec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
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

Listener::Listener(tcp::acceptor acceptor, UploadServerState state, ServerOptions options)
    : strand_(acceptor.get_executor()),
      acceptor_(std::move(acceptor)),
      state_(std::move(state)),
      options_(options),
      drained_(strand_) {}

bool Listener::no_sessions() {
    std::lock_guard lock(mutex_);
    return sessions_.empty();
}

void Listener::remove(Session* s, bool notify) {
    bool empty;
    {
        std::lock_guard lock(mutex_);
        sessions_.erase(s);
        empty = sessions_.empty();
    }
    if (empty && notify) asio::post(strand_, [self = shared_from_this()] { self->drained_.cancel(); });
}

void Listener::begin_shutdown() {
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

Task<void> Listener::watch(std::shared_ptr<Listener> self, ShutdownReceiver stop) {
    co_await stop.wait();
    self->begin_shutdown();
}

Task<void> Listener::run(ShutdownReceiver stop) {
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

}  // namespace korvale::http_server
