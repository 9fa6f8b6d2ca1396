// The per-start access token of the upload server.
#pragma once

#include <string>
#include <string_view>

namespace korvale::http_server {

// 128 random bits as 22 URL-safe base64 characters (no padding).
std::string new_upload_token();

// Equality that takes the same time wherever the texts first differ.
bool tokens_equal(std::string_view expected, std::string_view given);

// The value of the first `name` parameter of a query string, percent-decoded.
std::string query_parameter(std::string_view query, std::string_view name);

}  // namespace korvale::http_server
