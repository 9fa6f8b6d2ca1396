// korvale://localhost/<path>: the app's assets, decompressed per request, and the
// bytes kept for one fetch by a page (add_transfer).
#include <libsoup/soup.h>

#include <cstring>

#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

void fail(WebKitURISchemeRequest* request, int status, const char* reason) {
    static const char kBody[] = "";
    GInputStream* stream = g_memory_input_stream_new_from_data(kBody, 0, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void respond(WebKitURISchemeRequest* request, std::string body, const std::string& mime,
             const std::string& content_type, const char* cache_control) {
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
    soup_message_headers_replace(headers, "Content-Length", std::to_string(bytes->size()).c_str());
    soup_message_headers_replace(headers, "Cache-Control", cache_control);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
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
    if (std::string_view path = decoded.get(); path.starts_with(kTransferPath)) {
        // Bytes kept for a page of this very view, once.
        auto window = shell->find(webkit_uri_scheme_request_get_web_view(request));
        auto bytes = window ? window->take_transfer(path.substr(kTransferPath.size())) : std::nullopt;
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
