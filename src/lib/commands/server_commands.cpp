// Phone upload server: start, stop, the received files and the address QR code.

// GCC 12 reports Asio's recycling frame allocator as a new/delete mismatch
// when it inlines a coroutine frame's allocation (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/strand.hpp>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "http_server/qr.hpp"
#include "http_server/running_server.hpp"
#include "http_server/server.hpp"
#include "http_server/token.hpp"
#include "http_server/upload_files.hpp"
#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "platform/paths.hpp"

namespace korvale {

using http_server::RunningHttpServer;
using http_server::ServerSlot;

namespace {

constexpr const char* kNotStarted = "HTTP server not started";
constexpr const char* kNoAddress =
    "Could not determine this computer's network address. Make sure it is connected to Wi-Fi or LAN.";

// For use on this computer only; get_server_qr_code builds the address that other devices can
// reach.
std::string local_url(uint16_t port) { return "http://localhost:" + std::to_string(port); }

// Empties the folder of its files and creates it; failures only make a line.
void prepare_upload_folder(const std::filesystem::path& dir) {
    // Clearing comes before creating, so the folder exists afterwards even if clearing removed it
    // or it was never there. A creation error is logged and the start goes on.
    http_server::clear_upload_folder(dir);
    http_server::clear_staging_folders(dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) log::err("Failed to create upload directory: " + os_error_text(ec));
}

Task<Answer> start_http_server(App& app, Invocation inv) {
    KV_CO_TRY(slot, state<ServerSlot>(app, inv));
    KV_CO_TRY(port, arg<uint16_t>(inv, "port"));
    // The slot stays locked through the whole start, across each co_await, so two starts cannot
    // overlap and stop, list and QR calls wait for the outcome.
    auto held = co_await slot->lock();
    // Asking for the port already in use keeps the running server with its token and file list.
    // The slot records the port actually bound, so a server started with port 0 on 50123 is kept
    // for a request for 50123 but replaced by a new request for 0.
    if (*held && (*held)->port == port) co_return Answer(Json(local_url(port)));
    // The slot is emptied before the steps that can fail. After a failed start it stays empty, and
    // the list and QR commands answer that the server is not started.
    held->reset();  // a server on another port gets its stop signal

    auto data_dir = platform::paths::app_data_dir();
    if (!data_dir) co_return err("Failed to get app data dir: " + data_dir.error());
    const std::filesystem::path upload_dir = *data_dir / "upload";
    // Awaited before the new listener is bound, so the clearing cannot remove files sent to the
    // new server.
    KV_BLOCKING(prepared, app.runtime(), "", [upload_dir] { prepare_upload_folder(upload_dir); });
    (void)prepared;

    // One registry is shared by the server task, which gets it in its state, and the slot, from
    // which get_uploaded_files reads it.
    auto registry = std::make_shared<http_server::UploadedFilesRegistry>();
    auto listener = http_server::bind_upload_listener(asio::make_strand(app.runtime().executor()), port);
    if (!listener) co_return err("Failed to bind port " + std::to_string(port) + ": " + listener.error());
    auto channel = http_server::make_shutdown_channel();
    if (!channel) co_return err("Failed to bind port " + std::to_string(port) + ": " + channel.error());
    boost::system::error_code ec;
    // Port 0 lets the system pick a free port, so the real number is read back, and this must
    // happen before the listener is moved away. If the query fails, the requested port is recorded
    // instead.
    const uint16_t bound = listener->local_endpoint(ec).port();

    http_server::UploadServerState server_state;
    // The callback holds its own handle to the shell, so it does not refer to app.
    server_state.events = [shell = app.services().shell](std::string_view event, const Json& payload) {
        shell->emit(event, payload);
    };
    server_state.upload_dir = upload_dir;
    server_state.uploaded_files = registry;
    // A plain pointer: the run-time must outlive the server task.
    server_state.runtime = &app.runtime();
    server_state.token = http_server::new_upload_token();

    RunningHttpServer running;
    running.port = ec ? port : bound;
    running.upload_dir = upload_dir;
    running.uploaded_files = registry;
    // Copied while server_state still holds the token, since the state is moved into the task
    // below.
    running.token = server_state.token;
    running.shutdown_sender = std::move(channel->sender);

    // The task takes over the listener, the state and the receiving end of the stop channel. The
    // sending end stays in the slot, which is why resetting the slot stops the server.
    http_server::spawn_upload_server_task(app.runtime(), std::move(*listener), std::move(server_state),
                                          std::move(channel->receiver));
    const uint16_t answered = running.port;
    *held = std::move(running);
    co_return Answer(Json(local_url(answered)));
}

Task<Answer> stop_http_server(App& app, Invocation inv) {
    KV_CO_TRY(slot, state<ServerSlot>(app, inv));
    auto held = co_await slot->lock();
    // Resetting an empty slot does nothing, so stopping twice also answers null.
    held->reset();
    co_return null_answer();
}

Task<Answer> get_uploaded_files(App& app, Invocation inv) {
    KV_CO_TRY(slot, state<ServerSlot>(app, inv));
    auto held = co_await slot->lock();
    if (!*held) co_return err(kNotStarted);
    co_return Answer(http_server::uploaded_files_json((*held)->uploaded_files->snapshot()));
}

Task<Answer> get_server_qr_code(App& app, Invocation inv) {
    KV_CO_TRY(slot, state<ServerSlot>(app, inv));
    auto held = co_await slot->lock();
    if (!*held) co_return err(kNotStarted);
    // Looked up on each call, so a change of network shows in the next code without a restart.
    const auto ip = http_server::local_ipv4_address();
    if (!ip) co_return err(kNoAddress);
    // The token makes the address the only way in: the page forwards it.
    const std::string address = "http://" + *ip + ":" + std::to_string((*held)->port) + "/?t=" + (*held)->token;
    auto url = http_server::qr_png_data_url(address);
    if (!url) co_return err(url.error());
    co_return Answer(Json(std::move(*url)));
}

}  // namespace

void add_server_commands(CommandTable& t) {
    t.add_task("start_http_server", start_http_server);
    t.add_task("stop_http_server", stop_http_server);
    t.add_task("get_server_qr_code", get_server_qr_code);
    t.add_task("get_uploaded_files", get_uploaded_files);
}

}  // namespace korvale
