// The phone upload page and the logo, stored in the program.
#pragma once

#include <string_view>

namespace korvale::http_server {

extern const std::string_view UPLOAD_PAGE_HTML;
extern const std::string_view UPLOAD_ICON_PNG;

}  // namespace korvale::http_server
