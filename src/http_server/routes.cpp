/*
 * Maps a request's method, target and token to a route without touching any connection. The target
 * is first reduced to path and query, then the path is compared exactly with the known ones.
 * OPTIONS is settled before the path, and the method before the token, so a wrong method on a
 * token route answers MethodNotAllowed even without a token.
 */
#include "http_server/routes.hpp"

#include "http_server/token.hpp"

namespace korvale::http_server {

namespace {

// Lowers the letters of text but not of prefix, so prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A target in absolute form ("http://host:9181/icon.png") names the resource by
// what follows its authority (RFC 9112 section 3.2.2); the host is not checked.
std::string_view without_scheme_and_authority(std::string_view target, bool& absolute) {
    absolute = false;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!starts_with_ignoring_case(target, scheme)) continue;
        absolute = true;
        const std::string_view rest = target.substr(scheme.size());
        const size_t end = rest.find_first_of("/?#");
        return end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return target;
}

}  // namespace

Routing route_request(boost::beast::http::verb method, std::string_view target, std::string_view token) {
    namespace http = boost::beast::http;
    bool absolute = false;
    target = without_scheme_and_authority(target, absolute);
    const size_t cut = target.find_first_of("?#");
    // Without a "?" or "#", cut is npos and substr takes the whole target.
    std::string_view path = target.substr(0, cut);
    if (absolute && path.empty()) path = "/";  // an empty path is the root (RFC 9110 section 4.2.3)
    std::string_view query;
    if (cut != std::string_view::npos && target[cut] == '?') {
        query = target.substr(cut + 1);
        // For "/upload?t=a#x" the query ends up as "t=a".
        query = query.substr(0, query.find('#'));
    }
    // A lambda, so the token is compared only on the two paths that ask for it.
    const auto authorized = [&] { return tokens_equal(token, query_parameter(query, "t")); };

    if (method == http::verb::options) return {Route::Preflight};
    const bool get_like = method == http::verb::get || method == http::verb::head;
    if (path == "/") return get_like ? Routing{Route::Page} : Routing{Route::MethodNotAllowed, "GET,HEAD"};
    if (path == "/icon.png") return get_like ? Routing{Route::Icon} : Routing{Route::MethodNotAllowed, "GET,HEAD"};
    if (path == "/api/uploaded-files") {
        if (!get_like) return {Route::MethodNotAllowed, "GET,HEAD"};
        return {authorized() ? Route::UploadedFiles : Route::Forbidden};
    }
    if (path == "/upload") {
        if (method != http::verb::post) return {Route::MethodNotAllowed, "POST"};
        return {authorized() ? Route::Upload : Route::Forbidden};
    }
    return {Route::NotFound};
}

}  // namespace korvale::http_server
