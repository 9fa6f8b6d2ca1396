// Photo library commands: single and batch imports, large previews, listing,
// deletion, and the selection and print records.

// GCC 12 reports Asio's recycling frame allocator as a new/delete mismatch
// when it inlines a coroutine frame's allocation (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "photo_db/batch_import.hpp"
#include "photo_db/large_thumbnail.hpp"
#include "photo_db/photo_import.hpp"
#include "photo_db/photo_library.hpp"

namespace korvale {

using namespace photo_db;

namespace {

// Used both by KV_BLOCKING in the bodies and as the failure phrase in the table, so a pool failure
// and an escaped exception start with the same words.
constexpr const char* kTaskJoinError = "Task join error: ";

// --- Imports and previews: bodies on the blocking pool -----------------------

Task<Answer> import_photo_from_path(App& app, Invocation inv) {
    KV_CO_TRY(file_path, arg<std::string>(inv, "filePath"));
    KV_CO_TRY(original_name, optional_arg<std::string>(inv, "originalName"));
    KV_CO_TRY(remove_source, optional_arg<bool>(inv, "removeSource"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    // Everything the body needs is captured by value, including the handle to the database state,
    // so it does not depend on the coroutine's locals. The return type is spelled out because
    // KV_CHECK may leave the body early with an error.
    KV_BLOCKING(r, app.runtime(), kTaskJoinError, [st, file_path, original_name, remove_source]() -> AppResult<Photo> {
        // The path is checked before the lock is taken, so a refused path never waits for, or
        // holds up, other users of the database.
        KV_CHECK(refuse_irregular_import(file_path));
        // This is a plain function on a pool thread and cannot co_await, hence the blocking form
        // of the lock. It is held until the body returns, so the whole import runs under it.
        auto db = st->lock_blocking();
        // A call without removeSource passes false.
        return import_from_path(*db, file_path, original_name, remove_source.value_or(false));
    });
    if (!r) co_return err(r.error());
    if (!*r) co_return app_err("Failed to import photo: ", r->error());
    co_return Answer(serialize_photo(r->value()));
}

Task<Answer> upload_photo(App& app, Invocation inv) {
    KV_CO_TRY(request, arg<PhotoUploadRequest>(inv, "request"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    // The request is moved into a shared constant object, so copying the closure on its way to the
    // pool copies a pointer and not the upload.
    auto req = std::make_shared<const PhotoUploadRequest>(std::move(request));
    KV_BLOCKING(r, app.runtime(), kTaskJoinError, [st, req] {
        auto db = st->lock_blocking();
        return import_upload(*db, *req);
    });
    if (!r) co_return err(r.error());
    if (!*r) co_return app_err("Failed to upload photo: ", r->error());
    co_return Answer(serialize_photo(r->value()));
}

Task<Answer> import_photos_batch(App& app, Invocation inv) {
    KV_CO_TRY(file_paths, arg<std::vector<std::string>>(inv, "filePaths"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    auto paths = std::make_shared<const std::vector<std::string>>(std::move(file_paths));
    KV_BLOCKING(r, app.runtime(), kTaskJoinError, [st, paths]() -> AppResult<std::vector<Photo>> {
        // When this check says to skip, the command succeeds with an empty array and the database
        // lock is never taken.
        if (skip_if_all_irregular(*paths)) return std::vector<Photo>{};
        auto db = st->lock_blocking();
        // Ordinary lookup stops at the command of the same name in this unnamed namespace, whose
        // parameters do not fit. The library function is found through the type of *db, so
        // changing what is passed here can break the call.
        return import_photos_batch(*db, *paths);
    });
    if (!r) co_return err(r.error());
    if (!*r) co_return app_err("Failed to batch import photos: ", r->error());
    Json list = Json::array();
    // The array keeps the order in which the batch import returned the photos.
    for (const auto& p : r->value()) list.push_back(serialize_photo(p));
    co_return Answer(std::move(list));
}

// Runs on the pool like the imports and holds the database lock for the whole call, so other photo
// commands wait while a preview is being made. Leaving out force is the same as sending false.
Task<Answer> get_large_thumbnail(App& app, Invocation inv) {
    KV_CO_TRY(photo_id, arg<std::string>(inv, "photoId"));
    KV_CO_TRY(force, optional_arg<bool>(inv, "force"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    KV_BLOCKING(r, app.runtime(), kTaskJoinError, [st, photo_id, force] {
        auto db = st->lock_blocking();
        return generate_large_thumbnail(*db, photo_id, force.value_or(false));
    });
    if (!r) co_return err(r.error());
    if (!*r) co_return app_err("Failed to get large thumbnail: ", r->error());
    co_return Answer(Json(r->value()));
}

// --- Library: bodies in the command task under the database lock --------------

Task<Answer> get_all_photos(App& app, Invocation inv) {
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    // Awaiting the lock suspends this task instead of blocking its thread. The guard is a local of
    // the coroutine, so the list is both read and turned into JSON before another command can
    // change the library.
    auto db = co_await st->lock();
    auto list = db->list_photos();
    if (!list) co_return app_err("Failed to get photos: ", list.error());
    co_return Answer(photo_list_json(*list));
}

Task<Answer> delete_photo(App& app, Invocation inv) {
    KV_CO_TRY(photo_id, arg<std::string>(inv, "photoId"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    auto db = co_await st->lock();
    // The single call covers the photo and its files, and the lock is held across it, so no other
    // command that takes the lock sees a half-done deletion.
    auto r = delete_photo_and_files(*db, photo_id);
    if (!r) co_return app_err("Failed to delete photo: ", r.error());
    co_return null_answer();
}

Task<Answer> delete_all_photos(App& app, Invocation inv) {
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    auto db = co_await st->lock();
    auto r = delete_all_photos_and_files(*db);
    if (!r) co_return app_err("Failed to delete all photos: ", r.error());
    // Unlike the single deletion, which answers null, this hands back the value the library
    // returned.
    co_return Answer(Json(r.value()));
}

Task<Answer> record_photo_selection(App& app, Invocation inv) {
    KV_CO_TRY(photo_id, arg<std::string>(inv, "photoId"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    auto db = co_await st->lock();
    auto r = record_selection(*db, photo_id);
    if (!r) co_return app_err("Failed to record photo selection: ", r.error());
    co_return null_answer();
}

Task<Answer> record_print_operation(App& app, Invocation inv) {
    KV_CO_TRY(request, arg<PrintRecordRequest>(inv, "request"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    auto db = co_await st->lock();
    // The request stays in the coroutine frame for the length of this direct call, so passing a
    // reference is enough; the shared copy that upload_photo makes is only needed for a body sent
    // to the pool.
    auto r = record_print(*db, request);
    if (!r) co_return app_err("Failed to record print operation: ", r.error());
    co_return null_answer();
}

}  // namespace

// Only the commands that use the pool pass a failure phrase. An exception escaping one of the
// others is answered with its own description and no prefix. When a body moves to or from the
// pool, change its entry here too.
void add_photo_commands(CommandTable& t) {
    t.add_task("import_photo_from_path", import_photo_from_path, kTaskJoinError);
    t.add_task("import_photos_batch", import_photos_batch, kTaskJoinError);
    t.add_task("upload_photo", upload_photo, kTaskJoinError);
    t.add_task("get_all_photos", get_all_photos);
    t.add_task("get_large_thumbnail", get_large_thumbnail, kTaskJoinError);
    t.add_task("delete_photo", delete_photo);
    t.add_task("delete_all_photos", delete_all_photos);
    t.add_task("record_photo_selection", record_photo_selection);
    t.add_task("record_print_operation", record_print_operation);
}

}  // namespace korvale
