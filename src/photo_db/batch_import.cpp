/*
 * Prepares photo files on a thread pool, then stores them from the calling thread. Each job fills
 * its own outcome slot, so the results keep the input order whichever thread finishes first. The
 * second phase writes both files of a photo before inserting its row, and a WrittenFiles guard
 * lists them until the commit has succeeded. A problem with one photo is logged and skips that
 * photo, while a lost transaction or a pool that cannot be built fails the whole call.
 */
#include "photo_db/batch_import.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/regular_file.hpp"
#include "common/uuid.hpp"
#include "photo_db/image.hpp"
#include "photo_db/photo_files.hpp"
#include "photo_db/photo_import.hpp"

namespace korvale::photo_db {
namespace fs = std::filesystem;
namespace {

// Runs job(i) for every i below count on `threads` threads built for this call.
// No job starts before every thread is running: a pool that cannot be built
// fails with the thread library's text and has run nothing.
Result<void> run_on_pool(unsigned threads, size_t count, const std::function<void(size_t)>& job) {
    // The workers use these locals by reference, so all threads have to be joined before the
    // function returns.
    std::mutex m;
    std::condition_variable cv;
    bool go = false, abandon = false;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        ::pthread_setname_np(::pthread_self(), "kv-import");
        {
            std::unique_lock l(m);
            // The predicate also covers a worker that gets here after notify_all: it sees the flag
            // already set and does not wait.
            cv.wait(l, [&] { return go || abandon; });
            if (abandon) return;
        }
        // fetch_add gives an index to one worker only. Each worker stops at its first index past
        // the end, so 10 jobs on 6 threads leave next at 16. A job must not throw, because an
        // exception leaving a thread ends the process.
        for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    std::vector<std::thread> pool;
    // With the room reserved, emplace_back does not have to grow the vector while threads are
    // already running. Destroying a thread that is still joinable would end the process.
    pool.reserve(threads);
    std::string failure;
    try {
        for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    } catch (const std::system_error& e) {
        failure = e.what();
    }
    {
        // The flag is changed under the mutex, so a worker between its test and its wait cannot
        // miss the wake-up. Threads that did start before a failure are released through abandon
        // and joined like the others.
        std::lock_guard l(m);
        (failure.empty() ? go : abandon) = true;
    }
    cv.notify_all();
    for (auto& t : pool) t.join();
    if (!failure.empty()) return err(failure);
    return {};
}

// Files written by the call; removed when the call does not succeed.
class WrittenFiles {
public:
    WrittenFiles() = default;
    // A copy would remove the same files a second time when it is destroyed.
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    // Runs on early returns and on exceptions alike, so a new exit from the write phase needs no
    // clean-up of its own.
    ~WrittenFiles() {
        if (!kept_)
            for (const auto& p : paths_) (void)remove_file(p);
    }
    void add(const fs::path& p) { paths_.push_back(p); }
    // Removes the last n files now (a photo that is skipped).
    void drop_last(size_t n) {
        for (; n > 0 && !paths_.empty(); --n) {
            (void)remove_file(paths_.back());
            paths_.pop_back();
        }
    }
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> paths_;
    bool kept_ = false;
};

std::string read_failure_text(const std::string& path, const FileReadError& e) {
    return "Failed to read file " + path + ": " + e.text;
}

void warn_skipped(const std::string& failure) { log::err("Warning: Failed to process photo: " + failure); }

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

bool skip_if_all_irregular(const std::vector<std::string>& paths) {
    std::vector<std::string> warnings;
    for (const std::string& path : paths) {
        auto refused = refuse_irregular_path(path);
        // A true result means the path was not refused. The warnings gathered so far are then
        // dropped unlogged, since the batch will meet those paths again.
        if (refused) return false;
        warnings.push_back(read_failure_text(path, refused.error()));
    }
    for (const std::string& w : warnings) warn_skipped(w);
    return !paths.empty();
}

Result<ProcessedPhoto> process_import_file(const std::string& path, const fs::path& photos_dir) {
    auto read = read_regular_file(path);
    if (!read) return err(read_failure_text(path, read.error()));
    // Shared so that the buffer handed to the decoder can also become photo_data without copying
    // the file's bytes.
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(read).value());

    ProcessedPhoto p;
    p.original_name = import_original_name(path, std::nullopt);
    p.format = import_format_hint(path, *data);
    p.id = new_uuid_v4();
    // The normalized format only names the stored file; the row later gets the import's own hint
    // from p.format.
    const std::string stored_format = photo_db::normalize_format(p.format, p.original_name, *data);
    p.file_path = photo_file_path(photos_dir, p.id, stored_format);
    p.thumbnail_path = thumbnail_file_path(photos_dir, p.id);

    auto decoded = photo_db::decode_image(data);
    if (!decoded) return err("Failed to decode image " + path + ": " + decoded.error());
    const photo_db::DecodedImage upright =
        photo_db::apply_orientation(std::move(decoded).value(), photo_db::read_exif_orientation(*data));
    // Measured after the turn: a 4000 x 3000 picture whose EXIF orientation asks for a quarter
    // turn is recorded as 3000 x 4000.
    p.width = upright.width();
    p.height = upright.height();
    // The hint is lower-case already.
    const bool is_jpeg = p.format == "jpg" || p.format == "jpeg";
    auto thumbnail = photo_db::create_photo_thumbnail(*data, upright, is_jpeg);
    if (!thumbnail) {
        if (thumbnail.error().decoding) return err("Failed to decode image " + path + ": " + thumbnail.error().text);
        return err(std::move(thumbnail).error().text);
    }
    p.thumbnail_data = std::move(thumbnail).value();
    p.photo_data = std::move(data);
    return p;
}

AppResult<std::vector<Photo>> import_photos_batch(PhotoDatabase& db, const std::vector<std::string>& paths,
                                                  const BatchImportOptions& options) {
    if (paths.empty()) return std::vector<Photo>{};
    const fs::path photos_dir = db.photos_dir();

    // Parallel phase: outcomes kept in input order.
    std::vector<std::optional<Result<ProcessedPhoto>>> outcomes(paths.size());
    auto pool = run_on_pool(BATCH_IMPORT_THREADS, paths.size(), [&](size_t i) {
        // No lock is needed, as each job touches only its own element and the vector is not
        // resized. Catching everything here keeps exceptions from leaving the worker thread.
        try {
            outcomes[i].emplace(process_import_file(paths[i], photos_dir));
        } catch (...) {
            outcomes[i].emplace(err(exception_text(std::current_exception())));
        }
    });
    if (!pool) return err(AppError::other("Failed to create thread pool: " + pool.error()));

    std::vector<ProcessedPhoto> ready;
    for (auto& outcome : outcomes) {
        // A pool that succeeded has run every index, so each optional is filled and can be
        // dereferenced; the test is on the Result inside.
        if (!*outcome) {
            warn_skipped(outcome->error());
            continue;
        }
        ready.push_back(std::move(*outcome).value());
    }
    outcomes.clear();
    // With nothing to store, no transaction is opened and the call succeeds with an empty list.
    if (ready.empty()) return std::vector<Photo>{};

    // Write phase: one transaction, one upload time.
    const time::Instant upload_time = time::now();
    auto tx = sqlite::Transaction::begin(db.conn());
    if (!tx) return err(std::move(tx).error());
    WrittenFiles written;
    std::vector<Photo> photos;
    for (ProcessedPhoto& p : ready) {
        // A failed write may leave part of its file: that goes too.
        if (auto w = write_whole_file(p.file_path, *p.photo_data); !w) {
            log::err("Warning: Failed to write photo file: " + os_error_text(w.error()));
            (void)remove_file(p.file_path);
            continue;
        }
        written.add(p.file_path);
        if (auto w = write_whole_file(p.thumbnail_path, p.thumbnail_data); !w) {
            log::err("Warning: Failed to write thumbnail file: " + os_error_text(w.error()));
            (void)remove_file(p.thumbnail_path);
            // Only the photo file has been added at this point; after a failed insert it is both
            // files, hence the 2 there.
            written.drop_last(1);
            continue;
        }
        written.add(p.thumbnail_path);

        NewPhotoRow row;
        row.id = p.id;
        row.original_name = p.original_name;
        row.file_path = p.file_path;
        row.thumbnail_path = p.thumbnail_path;
        row.file_size = static_cast<int64_t>(p.photo_data->size());
        row.upload_time = upload_time;
        row.width = p.width;
        row.height = p.height;
        row.format = p.format;
        // Frees the photo's bytes as soon as they are on disk, so memory shrinks as the batch
        // proceeds. file_size has to be taken before this.
        p.photo_data.reset();
        if (auto inserted = db.insert_photo_row(row); !inserted) {
            // SQLite may end the transaction itself (disk full, I/O error): the rows
            // before are gone and later ones would commit alone, so the call fails.
            if (!db.conn().in_transaction()) return err(std::move(inserted).error());
            log::err("Warning: Failed to insert photo record: " + inserted.error().detail());
            written.drop_last(2);
            continue;
        }
        auto photo = db.get_photo(p.id);
        if (photo) {
            photos.push_back(std::move(photo).value());
        } else if (!db.conn().in_transaction()) {
            return err(std::move(photo).error());
        }
    }

    if (options.before_commit) options.before_commit(db.conn());
    // A failed COMMIT is rolled back; the files written above go with it.
    if (auto committed = tx->commit(); !committed) return err(std::move(committed).error());
    // Must follow the commit: keeping the files earlier would leave them behind without rows if
    // the commit failed.
    written.keep();
    return photos;
}

}  // namespace korvale::photo_db
