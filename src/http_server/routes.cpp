#include "http_server/routes.hpp"

#include "http_server/token.hpp"

namespace korvale::http_server {

Routing route_request(boost::beast::http::verb method, std::string_view target, std::string_view token) {
    namespace http = boost::beast::http;
    const size_t cut = target.find_first_of("?#");
    const std::string_view path = target.substr(0, cut);
    std::string_view query;
    if (cut != std::string_view::npos && target[cut] == '?') {
        query = target.substr(cut + 1);
        query = query.substr(0, query.find('#'));
    }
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
