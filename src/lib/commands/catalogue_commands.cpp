// init_photo_database and the frame-size and mat-board commands.

#include <cerrno>
#include <filesystem>
#include <optional>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "photo_db/catalogue.hpp"
#include "photo_db/photo_database.hpp"
#include "photo_db/photo_files.hpp"
#include "platform/paths.hpp"

namespace korvale {

using namespace photo_db;

namespace {

namespace fs = std::filesystem;


// The first candidate folder that can be created and written, or the last
// resolution error text (empty when every candidate resolved).
Result<fs::path> find_writable_data_dir() {
    using Resolver = Result<fs::path> (*)();
    // Listed by preference: a later folder is used only when every earlier one failed to resolve,
    // be created or be written.
    const Resolver candidates[] = {platform::paths::app_data_dir, platform::paths::app_config_dir,
                                   platform::paths::app_cache_dir, platform::paths::app_log_dir};
    std::string last_error;
    for (Resolver resolve : candidates) {
        auto dir = resolve();
        if (!dir) {
            // Only a failed resolver sets this text; a folder that can't be created or written is
            // passed over without a trace. If the data folder is read-only and the cache folder
            // doesn't resolve, the caller sees "unknown path".
            last_error = "unknown path";
            continue;
        }
        if (!create_dir_all(*dir)) continue;
        const fs::path probe = *dir / ".test_write";
        static constexpr std::uint8_t kProbe[] = {'t', 'e', 's', 't'};
        // A real write is tried because permission bits alone don't reveal a read-only file system
        // or a full disk.
        if (!write_whole_file(probe, kProbe)) continue;
        (void)remove_file(probe);
        return std::move(dir).value();
    }
    return err(last_error);
}

// Two calls never run their folder, schema and registration steps at the same time.
AsyncMutex& init_gate() {
    // Allocated on first use and never deleted, so no command still running at exit can find the
    // mutex destroyed.
    static AsyncMutex& gate = *new AsyncMutex;
    return gate;
}

Task<Answer> init_photo_database(App& app, Invocation) {
    // Held until the coroutine ends, on the error returns too, so a second call waits here and
    // then goes through all the steps itself.
    auto gate = co_await init_gate().lock();
    auto data_dir = find_writable_data_dir();
    if (!data_dir) co_return err("Failed to find writable app data directory. Last error: " + data_dir.error());
    const fs::path db_path = *data_dir / kDatabaseFileName;
    const fs::path photos_dir = *data_dir / kPhotosDirName;
    log::out("Initializing photo database at: " + utf8::lossy(db_path.native()));
    log::out("Photos directory: " + utf8::lossy(photos_dir.native()));
    // The photos folder must exist before the database is opened with its path.
    if (auto made = create_dir_all(photos_dir); !made)
        co_return err("Failed to create photos directory: " + os_error_text(made.error()));
    auto db = PhotoDatabase::open(db_path, photos_dir);
    if (!db) co_return app_err("Failed to initialize photo database: ", db.error());
    // A second registration is refused and its connection closed; the first stays.
    (void)app.states().manage(std::make_shared<PhotoDbState>(std::move(db).value()));
    log::out("Photo database initialized successfully");
    // A repeated call gets this same answer even though its registration was refused, so the front
    // end may call the command again.
    co_return null_answer();
}

// --- Frame sizes -------------------------------------------------------------

Task<Answer> get_all_frame_sizes(App& app, Invocation inv) {
    // When the state is not managed yet, which is the case until init_photo_database has
    // succeeded, the command ends here with that error.
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    // Starts as an error because there is no list yet; the block below overwrites it before it is
    // read.
    AppResult<std::vector<FrameSize>> sizes = err(AppError{});
    {
        // The inner block limits the lock to the query: it is released before the JSON is built,
        // so other commands don't wait for that.
        auto db = co_await st->lock();
        sizes = list_frame_sizes(*db);
    }
    if (!sizes) co_return app_err("Failed to get frame sizes: ", sizes.error());
    // Created as an array so that an empty table answers [] and not null.
    Json list = Json::array();
    for (const auto& f : *sizes) list.push_back(to_json(f));
    co_return Answer(std::move(list));
}

Task<Answer> create_frame_size(App& app, Invocation inv) {
    // The request is read before the state is looked up, so a malformed request is reported as
    // such even when the database is not initialized.
    KV_CO_TRY(req, arg<FrameSizeCreateRequest>(inv, "request"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    AppResult<FrameSize> made = err(AppError{});
    {
        auto db = co_await st->lock();
        // Not a recursion: the command takes an App and an Invocation, so these arguments select
        // the catalogue function of the same name.
        made = create_frame_size(*db, req);
    }
    if (!made) co_return app_err("Failed to create frame size: ", made.error());
    // Answers with the record the catalogue returned, not with an echo of the request.
    co_return Answer(to_json(*made));
}

Task<Answer> update_frame_size(App& app, Invocation inv) {
    KV_CO_TRY(req, arg<FrameSizeUpdateRequest>(inv, "request"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    AppResult<FrameSize> updated = err(AppError{});
    {
        auto db = co_await st->lock();
        updated = update_frame_size(*db, req);
    }
    if (!updated) co_return app_err("Failed to update frame size: ", updated.error());
    co_return Answer(to_json(*updated));
}

Task<Answer> delete_frame_size(App& app, Invocation inv) {
    KV_CO_TRY(id, arg<std::string>(inv, "id"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    // Assigned under the lock before it is tested, so its initial value doesn't matter.
    AppStatus deleted;
    {
        auto db = co_await st->lock();
        deleted = delete_frame_size(*db, id);
    }
    if (!deleted) co_return app_err("Failed to delete frame size: ", deleted.error());
    co_return null_answer();
}

// --- Mat boards --------------------------------------------------------------

Task<Answer> get_all_mat_boards(App& app, Invocation inv) {
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    AppResult<std::vector<MatBoard>> boards = err(AppError{});
    {
        // Same pattern as the frame sizes: the lock covers the query alone, and the list is
        // encoded after its release.
        auto db = co_await st->lock();
        boards = list_mat_boards(*db);
    }
    if (!boards) co_return app_err("Failed to get mat boards: ", boards.error());
    Json list = Json::array();
    for (const auto& m : *boards) list.push_back(to_json(m));
    co_return Answer(std::move(list));
}

Task<Answer> create_mat_board(App& app, Invocation inv) {
    KV_CO_TRY(req, arg<MatBoardCreateRequest>(inv, "request"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    // Declared outside the block so that the result outlives the lock and can be checked and
    // encoded without it.
    AppResult<MatBoard> made = err(AppError{});
    {
        auto db = co_await st->lock();
        made = create_mat_board(*db, req);
    }
    if (!made) co_return app_err("Failed to create mat board: ", made.error());
    co_return Answer(to_json(*made));
}

Task<Answer> update_mat_board(App& app, Invocation inv) {
    KV_CO_TRY(req, arg<MatBoardUpdateRequest>(inv, "request"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    AppResult<MatBoard> updated = err(AppError{});
    {
        auto db = co_await st->lock();
        // As with frame sizes, the argument types lead to the catalogue function and not back to
        // this command.
        updated = update_mat_board(*db, req);
    }
    if (!updated) co_return app_err("Failed to update mat board: ", updated.error());
    co_return Answer(to_json(*updated));
}

Task<Answer> delete_mat_board(App& app, Invocation inv) {
    // A missing or unreadable id ends the command before the database lock is taken.
    KV_CO_TRY(id, arg<std::string>(inv, "id"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    AppStatus deleted;
    {
        auto db = co_await st->lock();
        deleted = delete_mat_board(*db, id);
    }
    if (!deleted) co_return app_err("Failed to delete mat board: ", deleted.error());
    co_return null_answer();
}

}  // namespace

// The strings are the names an invocation carries in `cmd`, so renaming one breaks its callers in
// the front end. The functions are local to this file and are reached from outside only through
// this table.
void add_catalogue_commands(CommandTable& t) {
    t.add_task("init_photo_database", init_photo_database);
    t.add_task("get_all_frame_sizes", get_all_frame_sizes);
    t.add_task("create_frame_size", create_frame_size);
    t.add_task("update_frame_size", update_frame_size);
    t.add_task("delete_frame_size", delete_frame_size);
    t.add_task("get_all_mat_boards", get_all_mat_boards);
    t.add_task("create_mat_board", create_mat_board);
    t.add_task("update_mat_board", update_mat_board);
    t.add_task("delete_mat_board", delete_mat_board);
}

}  // namespace korvale
