// Writability probe of a folder.
#pragma once

#include <filesystem>

namespace korvale {

// Writes the 4 bytes "test" to `file` (created or truncated) and closes it;
// true when the whole write and the close succeeded. The file is left in place.
bool write_test_probe(const std::filesystem::path& file);

}  // namespace korvale
