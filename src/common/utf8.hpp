// UTF-8 checks and lossy conversion (each maximal ill-formed subpart becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace korvale::utf8 {

bool is_valid(std::string_view bytes);
std::string lossy(std::string_view bytes);

}  // namespace korvale::utf8
