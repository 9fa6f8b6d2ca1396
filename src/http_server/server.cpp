/*
 * Wraps a Listener in a coroutine that lasts until its run ends, and starts that coroutine
 * detached on the run-time. The coroutine's frame holds a shared reference, so the Listener
 * outlives every suspension.
 */
#include "http_server/server.hpp"

#include <memory>
#include <utility>

#include "common/log.hpp"
#include "http_server/listener.hpp"

namespace korvale::http_server {

Task<void> run_http_server(asio::ip::tcp::acceptor listener, UploadServerState state, ShutdownReceiver stop,
                           ServerOptions options) {
    auto server = std::make_shared<Listener>(std::move(listener), std::move(state), options);
    // The accept loop, the drain wait and the shutdown watch share the listener's strand.
    co_await asio::co_spawn(server->strand(), server->run(std::move(stop)), asio::use_awaitable);
}

void spawn_upload_server_task(Runtime& runtime, asio::ip::tcp::acceptor listener, UploadServerState state,
                              ShutdownReceiver stop, ServerOptions options) {
    // Nobody awaits the detached task, so an exception that escapes it is written to the log here.
    runtime.spawn(run_http_server(std::move(listener), std::move(state), std::move(stop), options),
                  [](std::exception_ptr e) { log::err("HTTP server error: " + describe_exception(e)); });
}

}  // namespace korvale::http_server
