// Fatal errors: message on standard error, then abort. Nothing is unwound.
#pragma once

#include <string_view>

namespace korvale {

[[noreturn]] void fatal(std::string_view message);

}  // namespace korvale
