// korvale://localhost/<path>: the app's assets, decompressed per request, the
// bytes kept for one fetch by a page (add_transfer), and the bytes a page posts
// for one command (add_upload).
#include <libsoup/soup.h>

#include <cstring>

#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

// The reason text, if any, is the body: the page's bridge rejects with it.
void fail(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view text = {}) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// `length`, when given, is the length announced instead of the body's (a HEAD answer).
void respond(WebKitURISchemeRequest* request, std::string body, const std::string& mime,
             const std::string& content_type, const char* cache_control, std::optional<size_t> length = {}) {
    // The stream owns the bytes from here on.
    auto* bytes = new std::string(std::move(body));
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                                               nullptr);
    g_object_set_data_full(G_OBJECT(stream), "korvale-bytes", bytes,
                           +[](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(length.value_or(bytes->size())).c_str());
    soup_message_headers_replace(headers, "Cache-Control", cache_control);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

constexpr size_t kMaxUpload = size_t{64} << 20;
// Per view, the bytes posted and not yet used, a body being read counting as the most
// it may hold (its size is known only once read): one whole upload waiting for its
// command while the next is read, and no more. A post beyond is refused before its
// body is asked for, so that the engine's copy of it goes at once too.
constexpr size_t kMaxPosted = size_t{128} << 20;
constexpr gsize kUploadChunk = gsize{1} << 20;
constexpr std::string_view kUploadTooLarge = "Upload refused: larger than 64 MiB";
constexpr std::string_view kUploadTooMuchPosted = "Upload refused: more than 128 MiB posted and not yet used";
constexpr std::string_view kUploadNotBytes = "Upload refused: the body must be raw bytes";
constexpr std::string_view kUploadNotAllowed = "Upload not allowed";

// A body being read, a chunk at a time, for the window that posted it.
struct Upload {
    explicit Upload(const std::shared_ptr<GtkWindowImpl>& w) : window(w), document(w->document()) {
        ++w->uploads_reading();
    }
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    ~Upload() {
        if (auto w = window.lock()) --w->uploads_reading();
    }

    std::weak_ptr<GtkWindowImpl> window;
    uint64_t document = 0;  // the posting page's; bytes that outlive it are dropped
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body;
    std::string bytes;
};

void read_upload(std::unique_ptr<Upload> upload);

void upload_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Upload> upload(static_cast<Upload*>(data));
    GError* raw_error = nullptr;
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> chunk(
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error), &g_bytes_unref);
    GErrorPtr error(raw_error);
    if (!chunk) {
        const std::string why = error ? error->message : "unreadable body";
        fail(upload->request.get(), 400, "Bad Request", "Upload failed: " + why);
        return;
    }
    // Nothing more is read for a page that has gone (a new document in the view).
    auto window = upload->window.lock();
    if (!window || !window->alive() || window->document() != upload->document) {
        fail(upload->request.get(), 403, "Forbidden", kUploadNotAllowed);
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
    if (size > kMaxUpload - upload->bytes.size()) {
        fail(upload->request.get(), 413, "Payload Too Large", kUploadTooLarge);
        return;
    }
    upload->bytes.append(bytes ? bytes : "", size);
    chunk.reset();
    if (size > 0) return read_upload(std::move(upload));
    respond(upload->request.get(), window->add_upload(std::move(upload->bytes)), "text/plain",
            "text/plain; charset=utf-8", "no-store");
}

void read_upload(std::unique_ptr<Upload> upload) {
    GInputStream* body = upload->body.get();
    g_input_stream_read_bytes_async(body, kUploadChunk, G_PRIORITY_DEFAULT, nullptr, upload_read, upload.release());
}

// POST /.upload: the body is kept for the posting view's page under a one-time token,
// answered as text, which a bridge message with the invoke key then names. Only the
// page's bridge sends the key, so other pages cannot post.
//
// Everything is refused here, before the body is asked for: asked for a body that holds
// a Blob or File (alone or in a FormData), the engine crashes this process, which has no
// registry to resolve them. Typed ones and every FormData announce a Content-Type, which
// the bridge's buffer never does; a Blob or File without a type cannot be told from a
// buffer, so only the key keeps them out.
void accept_upload(GtkShellImpl* shell, WebKitURISchemeRequest* request) {
    auto window = shell->find(webkit_uri_scheme_request_get_web_view(request));
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, kUploadKeyHeader) : nullptr;
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const bool ours = window && window->alive() && is_app_origin(window->page_url());
    if (!ours || (origin && std::string_view(origin) != kAppOrigin) || !key || key != shell->invoke_key()) {
        fail(request, 403, "Forbidden", kUploadNotAllowed);
        return;
    }
    if (soup_message_headers_get_one(headers, "Content-Type")) {
        fail(request, 415, "Unsupported Media Type", kUploadNotBytes);
        return;
    }
    if (soup_message_headers_get_content_length(headers) > static_cast<goffset>(kMaxUpload)) {
        fail(request, 413, "Payload Too Large", kUploadTooLarge);
        return;
    }
    if ((window->uploads_reading() + 1) * kMaxUpload + window->kept_upload_bytes() > kMaxPosted) {
        fail(request, 429, "Too Many Requests", kUploadTooMuchPosted);
        return;
    }
    auto upload = std::make_unique<Upload>(window);
    upload->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    upload->body = GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
    if (!upload->body) {  // an empty body
        respond(request, window->add_upload({}), "text/plain", "text/plain; charset=utf-8", "no-store");
        return;
    }
    read_upload(std::move(upload));
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShellImpl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin(uri ? uri : "")) {
        fail(request, 404, "Not Found");
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    GCharPtr decoded(g_uri_unescape_string(raw_path ? raw_path : "/", nullptr));
    if (!decoded) {  // an escaped NUL or bad escape
        fail(request, 400, "Bad Request");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view verb = method ? method : "GET";
    if (verb == "POST" && std::string_view(decoded.get()) == kUploadPath) {
        accept_upload(shell, request);
        return;
    }
    if (verb != "GET" && verb != "HEAD") {
        fail(request, 405, "Method Not Allowed");
        return;
    }
    if (std::string_view path = decoded.get(); path.starts_with(kTransferPath)) {
        // Bytes kept for a page of this very view, once; HEAD leaves them kept.
        auto window = shell->find(webkit_uri_scheme_request_get_web_view(request));
        const std::string_view token = path.substr(kTransferPath.size());
        if (verb == "HEAD") {
            auto size = window ? window->transfer_size(token) : std::nullopt;
            if (!size) {
                fail(request, 404, "Not Found");
                return;
            }
            respond(request, {}, "application/octet-stream", "application/octet-stream", "no-store", *size);
            return;
        }
        auto bytes = window ? window->take_transfer(token) : std::nullopt;
        if (!bytes) {
            fail(request, 404, "Not Found");
            return;
        }
        respond(request, std::move(*bytes), "application/octet-stream", "application/octet-stream", "no-store");
        return;
    }
    const auto& assets = shell->options().assets;
    std::optional<Asset> asset = assets ? assets(decoded.get()) : std::nullopt;
    if (!asset) {
        fail(request, 404, "Not Found");
        return;
    }
    const std::string content_type = asset->text ? asset->mime + "; charset=utf-8" : asset->mime;
    respond(request, std::move(asset->bytes), asset->mime, content_type, "no-cache");
}

}  // namespace

bool is_app_origin(std::string_view uri) {
    // Exactly the one origin: the engine keeps the letter case of this
    // scheme's host, so "korvale://LOCALHOST" would be an origin of its own.
    const std::string_view origin = kAppOrigin;
    if (uri.substr(0, origin.size()) != origin) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

void register_app_scheme(WebKitWebContext* context, GtkShellImpl* shell) {
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve, shell, nullptr);
}

}  // namespace korvale::platform::gtk
