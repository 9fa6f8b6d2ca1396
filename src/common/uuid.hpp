// Random version-4 UUIDs in lower-case hyphenated text.
#pragma once

#include <string>

namespace korvale {

std::string new_uuid_v4();

}  // namespace korvale
