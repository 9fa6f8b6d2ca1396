// One answer of the upload server before the session writes it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/status.hpp>

namespace korvale::http_server {

struct Reply {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string owned;              // the body when it is built per request
    std::string_view constant_body; // or constant program data
    bool owns_body = false;
    bool close = false;      // the connection ends after this answer
    bool preflight = false;  // answer to OPTIONS

    std::string_view body() const { return owns_body ? std::string_view(owned) : constant_body; }

    static Reply bare(boost::beast::http::status s) {
        Reply r;
        r.status = s;
        return r;
    }
    static Reply text(boost::beast::http::status s, std::string content_type, std::string body) {
        Reply r;
        r.status = s;
        r.content_type = std::move(content_type);
        r.owned = std::move(body);
        r.owns_body = true;
        return r;
    }
    static Reply constant(std::string content_type, std::string_view body) {
        Reply r;
        r.content_type = std::move(content_type);
        r.constant_body = body;
        return r;
    }
};

}  // namespace korvale::http_server
