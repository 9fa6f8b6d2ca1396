// Progress and diagnostic lines. Each line is written whole with one write,
// so lines from different threads never interleave.
#pragma once

#include <string_view>

namespace korvale::log {

void out(std::string_view line);  // standard output
void err(std::string_view line);  // standard error

}  // namespace korvale::log
