// Addresses of the scheduler's web pages.
#pragma once

#include <string>
#include <string_view>

namespace korvale::platform::print {

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~")
// written as %XX.
std::string percent_encode(std::string_view text);

// base + "/printers/" + the encoded name; the printer list when the name is empty.
inline std::string printer_page_url(const std::string& base, const std::string& name) {
    return base + "/printers/" + percent_encode(name);
}

}  // namespace korvale::platform::print
