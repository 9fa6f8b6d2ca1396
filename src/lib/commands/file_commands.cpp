// File commands: the photo file picker, file reads and metadata, and the photo
// path diagnostics.
#include <memory>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "photo_db/image.hpp"
#include "photo_db/photo_files.hpp"
#include "photo_db/photo_library.hpp"

namespace korvale {

using namespace photo_db;

namespace {

// Waits on this worker until the operator closes the dialog.
Task<Answer> select_photo_files(App& app, Invocation) {
    platform::OpenFileOptions options;
    options.filters.push_back({"Images", {"jpg", "jpeg", "png", "bmp", "gif", "webp", "tif", "tiff"}});
    options.multiple = true;
    // The call sits in the command task itself, with no hand-off to the blocking pool, so one
    // worker stays busy for as long as the dialog is open.
    auto chosen = app.dialogs().open_files(options);
    if (!chosen) co_return err("Failed to open file dialog: " + chosen.error());
    Json paths = Json::array();
    // The result has two layers: the outer one carries a dialog failure, the inner one may hold no
    // selection. With no selection the loop is skipped and the caller gets an empty array, not
    // null or an error.
    if (*chosen)
        for (const auto& p : **chosen) paths.push_back(utf8::lossy(p.native()));
    co_return Answer(std::move(paths));
}

Task<Answer> read_file_as_base64(App& app, Invocation inv) {
    KV_CO_TRY(file_path, arg<std::string>(inv, "filePath"));
    // The body captures its own copy of the path, so it borrows nothing from the coroutine. Its
    // Result ends up inside the Result that KV_BLOCKING leaves in r: the outer one fails when the
    // pool task fails, the inner one when the read does. The outer must be tested first, because
    // *r is only there after success.
    KV_BLOCKING(r, app.runtime(), "File read task failed: ", [file_path]() -> Result<std::string> {
        auto bytes = read_regular_file(file_path);
        if (!bytes) return err("Failed to read file " + file_path + ": " + bytes.error().text);
        return base64::encode(bytes->data(), bytes->size());
    });
    if (!r) co_return err(r.error());
    if (!*r) co_return err(r->error());
    co_return Answer(Json(std::move(*r).value()));
}

// A photo file as a lossless, upright, full-size PNG, for kinds the web view cannot
// decode (TIFF). Reads any path read_file_as_base64 reads; decoding has the image
// pipeline's limits.
Task<Answer> read_image_as_png_base64(App& app, Invocation inv) {
    KV_CO_TRY(file_path, arg<std::string>(inv, "filePath"));
    KV_BLOCKING(r, app.runtime(), "File read task failed: ", [file_path]() -> Result<std::string> {
        auto bytes = read_regular_file(file_path);
        if (!bytes) return err("Failed to read file " + file_path + ": " + bytes.error().text);
        // The file's bytes are needed twice, by the decoder and by the orientation lookup below,
        // so they live in a shared, read-only buffer rather than being moved into the decoder.
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes).value());
        auto decoded = photo_db::decode_image(shared);
        if (!decoded) return err("Failed to convert image " + file_path + ": " + decoded.error());
        // Orientation is read from the original file bytes and applied to the pixels before the
        // PNG is made, so the result shows upright without relying on a tag.
        const photo_db::DecodedImage upright =
            photo_db::apply_orientation(std::move(decoded).value(), photo_db::read_exif_orientation(*shared));
        auto png = photo_db::create_png_rendition(upright);
        if (!png) return err("Failed to convert image " + file_path + ": " + png.error());
        return base64::encode(png->data(), png->size());
    });
    if (!r) co_return err(r.error());
    if (!*r) co_return err(r->error());
    co_return Answer(Json(std::move(*r).value()));
}

// A missing file is not a failure here: it is reported through the exists field, and only a bad
// filePath argument makes the command answer an error.
Task<Answer> get_file_metadata(App&, Invocation inv) {
    KV_CO_TRY(file_path, arg<std::string>(inv, "filePath"));
    const FileMetadata m = file_metadata(file_path);
    Json o = Json::object();
    o["modified_time_ms"] = m.modified_time_ms;
    o["size_bytes"] = m.size_bytes;
    o["exists"] = m.exists;
    co_return Answer(std::move(o));
}

Task<Answer> debug_photo_paths(App& app, Invocation inv) {
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    // The guard lives until the coroutine returns, so the whole report is built under the database
    // lock.
    auto db = co_await st->lock();
    auto lines = photo_path_report(*db);
    if (!lines) co_return app_err("Failed to get photos: ", lines.error());
    co_return Answer(Json(lines.value()));
}

// Needs the database state registered, but neither locks nor uses it.
Task<Answer> check_thumbnail_file(App& app, Invocation inv) {
    KV_CO_TRY(thumbnail_path, arg<std::string>(inv, "thumbnailPath"));
    KV_CO_TRY(st, state<PhotoDbState>(app, inv));
    (void)st;
    const bool exists = file_metadata(thumbnail_path).exists;
    std::string metadata = "file does not exist";
    // The file is looked up a second time only for the log text. If it vanishes between the two
    // looks, the log says "metadata error" while the answer stays true, because the answer comes
    // from the first look. A 2048-byte file logs "size: 2048 bytes".
    if (exists) {
        const FileMetadata again = file_metadata(thumbnail_path);
        metadata = again.exists ? "size: " + std::to_string(again.size_bytes) + " bytes" : "metadata error";
    }
    log::out("Thumbnail check - path: " + thumbnail_path + ", exists: " + (exists ? "true" : "false") +
             ", metadata: " + metadata);
    co_return Answer(Json(exists));
}

}  // namespace

// The third argument is put before the text of an exception that escapes the task body. The two
// reading commands pass the phrase they also give KV_BLOCKING, so both kinds of failure read
// alike; keep the two in step. The rest use the empty default and answer the bare exception text.
// A name registered twice ends the program.
void add_file_commands(CommandTable& t) {
    t.add_task("select_photo_files", select_photo_files);
    t.add_task("read_file_as_base64", read_file_as_base64, "File read task failed: ");
    t.add_task("read_image_as_png_base64", read_image_as_png_base64, "File read task failed: ");
    t.add_task("get_file_metadata", get_file_metadata);
    t.add_task("check_thumbnail_file", check_thumbnail_file);
    t.add_task("debug_photo_paths", debug_photo_paths);
}

}  // namespace korvale
