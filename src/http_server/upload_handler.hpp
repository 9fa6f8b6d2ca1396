// POST /upload: reads the multipart body part by part, writes each "file"
// part into the upload folder, records it in the registry and announces it
// with the "file-upload-started" and "file-uploaded" events.
#pragma once

#include <string>

#include "common/runtime.hpp"
#include "http_server/reply.hpp"
#include "http_server/session.hpp"

namespace korvale::http_server {

// The answer to an upload whose content type named `boundary`.
Task<Reply> handle_upload(Session& session, RequestParser& parser, std::string boundary);

}  // namespace korvale::http_server
