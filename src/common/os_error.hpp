// Operating-system error texts in the form "{description} (os error {code})".
#pragma once

#include <string>
#include <system_error>

namespace korvale {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);
// errno as it stands now.
std::string last_os_error_text();

}  // namespace korvale
