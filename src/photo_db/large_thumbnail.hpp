// Large previews: "large_thum_<id>.jpg" beside the photos, at most 1500 pixels on
// the larger side, upright, JPEG quality 90. A preview that exists is reused and
// marked as used (its last-write time); after every answer the folder keeps the
// 30 most recently used previews, and never drops the one it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "photo_db/photo_database.hpp"

namespace korvale::photo_db {

inline constexpr std::uint32_t LARGE_THUMBNAIL_MAX_SIDE = 1500;
inline constexpr std::uint8_t LARGE_THUMBNAIL_JPEG_QUALITY = 90;
inline constexpr std::size_t LARGE_THUMBNAIL_CACHE_LIMIT = 30;

// photos_dir / "large_thum_<id>.jpg", the id exactly as given.
std::filesystem::path large_thumbnail_path(const std::filesystem::path& photos_dir, std::string_view id);

// The path of the photo's preview as text, made from the stored photo when it is
// missing or when force is set. The caller holds the database lock.
AppResult<std::string> generate_large_thumbnail(PhotoDatabase& db, std::string_view id, bool force);

// Deletes all but the `limit` most recently written previews of the folder
// (names "large_thum_*.jpg", byte for byte); `keep` is never deleted and counts
// among them. Failures are ignored.
void prune_large_thumbnails(const std::filesystem::path& photos_dir, const std::filesystem::path& keep,
                            std::size_t limit = LARGE_THUMBNAIL_CACHE_LIMIT);

}  // namespace korvale::photo_db
