// Which route answers a request: a pure function of its method, its target
// (path and query) and the server's token, so the rules are tested without
// sockets. The session turns the route into its reply.
#pragma once

#include <string_view>

#include "common/asio.hpp"

#include <boost/beast/http/verb.hpp>

namespace korvale::http_server {

enum class Route {
    Preflight,         // OPTIONS anywhere: the CORS answer
    Page,              // GET/HEAD /
    Icon,              // GET/HEAD /icon.png
    UploadedFiles,     // GET/HEAD /api/uploaded-files?t=<token>
    Upload,            // POST /upload?t=<token>
    MethodNotAllowed,  // a known path with another method
    Forbidden,         // an upload route without the token
    NotFound,
};

struct Routing {
    Route route = Route::NotFound;
    const char* allow = "";  // for MethodNotAllowed: the methods the path takes
};

Routing route_request(boost::beast::http::verb method, std::string_view target, std::string_view token);

}  // namespace korvale::http_server
