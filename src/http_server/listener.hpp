// The listening side of one upload server: accepts connections, keeps the
// list of open sessions and, on the stop signal, stops accepting and waits
// until every session has closed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "common/asio.hpp"
#include "common/runtime.hpp"
#include "http_server/shutdown.hpp"
#include "http_server/upload_state.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace korvale::http_server {

class Session;

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // The listener's strand runs the accept loop, the drain wait and the shutdown watch.
    Listener(asio::ip::tcp::acceptor acceptor, UploadServerState state, ServerOptions options);

    // Serves until the stop signal, then returns once the last session has closed.
    Task<void> run(ShutdownReceiver stop);

    const asio::any_io_executor& strand() const { return strand_; }
    const UploadServerState& state() const { return state_; }
    const ServerOptions& options() const { return options_; }
    bool stopping() const { return stopping_.load(); }

    // A session leaves the list; `notify` wakes the drain wait when it was the last.
    void remove(Session* s, bool notify);

private:
    static Task<void> watch(std::shared_ptr<Listener> self, ShutdownReceiver stop);
    void begin_shutdown();
    bool no_sessions();

    asio::any_io_executor strand_;
    asio::ip::tcp::acceptor acceptor_;
    UploadServerState state_;
    ServerOptions options_;
    std::atomic<bool> stopping_{false};
    asio::steady_timer drained_;
    std::mutex mutex_;
    std::map<Session*, std::weak_ptr<Session>> sessions_;
};

}  // namespace korvale::http_server
