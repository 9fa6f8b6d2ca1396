// Routing without sockets: method, target and token decide the route.
#include <gtest/gtest.h>

#include "http_server/routes.hpp"

using namespace korvale::http_server;
using boost::beast::http::verb;

// The path is matched exactly: another letter case or a trailing slash gives NotFound. OPTIONS is
// a preflight even on a path that has no route.
TEST(Routes, MethodPathAndTokenDecideTheRoute) {
    const std::string token = "s3cret";
    struct Case {
        verb method;
        // The target as it stands on the request line, with query and fragment still attached.
        const char* target;
        Route route;
        // Empty, not null, for routes other than MethodNotAllowed: EXPECT_STREQ tells the two
        // apart, so route_request() has to return "" there.
        const char* allow;
    };
    const Case cases[] = {
        {verb::get, "/", Route::Page, ""},
        {verb::head, "/?x=1#top", Route::Page, ""},
        {verb::post, "/", Route::MethodNotAllowed, "GET,HEAD"},
        {verb::get, "/icon.png", Route::Icon, ""},
        {verb::delete_, "/icon.png", Route::MethodNotAllowed, "GET,HEAD"},
        {verb::options, "/upload", Route::Preflight, ""},
        {verb::options, "/nowhere", Route::Preflight, ""},
        {verb::post, "/upload?t=s3cret", Route::Upload, ""},
        {verb::post, "/upload?a=b&t=s3cret#frag", Route::Upload, ""},
        {verb::post, "/upload", Route::Forbidden, ""},
        {verb::post, "/upload?t=s3cre", Route::Forbidden, ""},
        {verb::post, "/upload#t=s3cret", Route::Forbidden, ""},  // a fragment is not the query
        {verb::get, "/upload?t=s3cret", Route::MethodNotAllowed, "POST"},
        {verb::get, "/api/uploaded-files?t=s3cret", Route::UploadedFiles, ""},
        {verb::get, "/api/uploaded-files?t=", Route::Forbidden, ""},
        {verb::put, "/api/uploaded-files?t=s3cret", Route::MethodNotAllowed, "GET,HEAD"},
        {verb::get, "/Upload?t=s3cret", Route::NotFound, ""},
        {verb::get, "/api/uploaded-files/", Route::NotFound, ""},
        // Absolute form: routed by the path, whatever the host.
        {verb::get, "http://host:9181/icon.png", Route::Icon, ""},
        {verb::get, "HTTP://192.0.2.10:9181/?x=1", Route::Page, ""},
        {verb::get, "http://host:9181", Route::Page, ""},
        {verb::post, "http://host:9181?t=s3cret", Route::MethodNotAllowed, "GET,HEAD"},
        {verb::post, "https://host/upload?t=s3cret", Route::Upload, ""},
        {verb::post, "http://host/upload", Route::Forbidden, ""},
        {verb::get, "http://host/nowhere", Route::NotFound, ""},
        {verb::get, "ftp://host/icon.png", Route::NotFound, ""},
        {verb::get, "http:/icon.png", Route::NotFound, ""},
        {verb::get, "icon.png", Route::NotFound, ""},
    };
    for (const auto& c : cases) {
        const Routing r = route_request(c.method, c.target, token);
        // The message shows the target alone; rows that share one, such as "/", are told apart by
        // the routes printed.
        EXPECT_EQ(r.route, c.route) << c.target;
        EXPECT_STREQ(r.allow, c.allow) << c.target;
    }
}
