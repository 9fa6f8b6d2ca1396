// The upload server's HTTP side: plain HTTP/1.1 on Boost.Beast over the
// run-time's executor. Routes:
//   GET  /                   the phone upload page
//   GET  /icon.png           the logo
//   GET  /api/uploaded-files the registry as JSON (token required)
//   POST /upload             multipart upload (token required)
// HEAD is served on the GET routes, OPTIONS anywhere is the cross-origin
// preflight, every answer carries the permissive cross-origin headers.
#pragma once

#include <cstdint>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "http_server/shutdown.hpp"
#include "http_server/upload_state.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace korvale::http_server {

// A listening IPv4 socket on 0.0.0.0:port (backlog 128, never shared with
// another listener),
// bound to the given executor (use a strand). Errors: "{text} (os error N)".
Result<asio::ip::tcp::acceptor> bind_upload_listener(asio::any_io_executor executor, uint16_t port);

// Serves on the listener until the stop signal, then stops accepting, lets
// every connection finish the request it is serving, and returns once all
// have closed. Writes the "listening", "stopped" and "error" lines.
Task<void> run_http_server(asio::ip::tcp::acceptor listener, UploadServerState state, ShutdownReceiver stop,
                           ServerOptions options = {});

// Starts run_http_server as a detached task of the run-time.
void spawn_upload_server_task(Runtime& runtime, asio::ip::tcp::acceptor listener, UploadServerState state,
                              ShutdownReceiver stop, ServerOptions options = {});

}  // namespace korvale::http_server
