// Batch import: every file is read, decoded, turned upright and thumbnailed on a
// pool of BATCH_IMPORT_THREADS threads built for the call, without touching the
// database or the photos folder; then the files and rows of the photos that
// survived are written in input order inside one transaction.
//
// The call either stores its photos or, when the transaction cannot be committed
// (or SQLite ended it by itself), rolls back, removes every file it wrote and fails.
// The caller holds the database lock for the whole call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "photo_db/photo_database.hpp"

namespace korvale::photo_db {

inline constexpr unsigned BATCH_IMPORT_THREADS = 6;

// The result of the parallel phase for one file.
struct ProcessedPhoto {
    std::string id;
    std::string original_name;
    std::filesystem::path file_path;       // photos folder / "<id>.<stored format>"
    std::filesystem::path thumbnail_path;  // photos folder / "thum_<id>.jpg"
    std::shared_ptr<const std::vector<std::uint8_t>> photo_data;  // the file, unchanged
    std::vector<std::uint8_t> thumbnail_data;                      // JPEG
    std::string format;                                            // the import's format hint
    std::uint32_t width = 0;   // upright
    std::uint32_t height = 0;
};

// Reads and prepares one file; the failure text names the path.
Result<ProcessedPhoto> process_import_file(const std::string& path, const std::filesystem::path& photos_dir);

// True when every path names a FIFO, socket or device (checked without opening it,
// before the database lock is waited for): each is then skipped, in order, with the
// warning a failed read gives, and the batch has nothing to import. Otherwise nothing
// is written and the batch reads every path under the lock, where such a path is
// refused again in its place.
bool skip_if_all_irregular(const std::vector<std::string>& paths);

struct BatchImportOptions {
    // Runs on the open transaction just before COMMIT (a seam for tests).
    std::function<void(sqlite::Connection&)> before_commit;
};

// The imported photos in the order of `paths`; files that fail are skipped with
// a warning line on standard error.
AppResult<std::vector<Photo>> import_photos_batch(PhotoDatabase& db, const std::vector<std::string>& paths,
                                                  const BatchImportOptions& options = {});

}  // namespace korvale::photo_db
