// UTF-8 checks and lossy conversion (each maximal ill-formed subpart becomes U+FFFD).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvale::utf8 {

bool is_valid(std::string_view bytes);
std::string lossy(std::string_view bytes);

// A path as UTF-8 text with invalid sequences replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace korvale::utf8
