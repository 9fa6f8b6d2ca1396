// The handle of a started upload server and the slot that holds at most one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/async_mutex.hpp"
#include "http_server/shutdown.hpp"
#include "http_server/upload_state.hpp"

namespace korvale::http_server {

// Owned by the server slot. Releasing it sends the server its stop signal and
// never waits for the server to end.
struct RunningHttpServer {
    uint16_t port = 0;  // the port actually bound
    ShutdownSender shutdown_sender;
    std::filesystem::path upload_dir;
    std::shared_ptr<UploadedFilesRegistry> uploaded_files;
    std::string token;
};

// The managed state of the server commands: empty, or the last started server.
class ServerSlot : public AsyncLocked<std::optional<RunningHttpServer>> {};

}  // namespace korvale::http_server
