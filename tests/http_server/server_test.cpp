/*
 * Runs the upload server on a loopback port and checks each request from several sides: the answer
 * on the wire, the events announced, the registry, and the files left in the upload folder.
 * Requests go through roundtrip(), or through a Client when a test has to pause, cut or reuse a
 * connection. Events and files are checked right after a successful answer, so the server must
 * have finished both before it replies. What follows a disconnect, a timeout or a stop has no such
 * marker and is polled with eventually(). Captured streams and the file size limit belong to the
 * whole process and are put back by the tests that change them.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "http_server/assets.hpp"
#include "server_support.hpp"
#include "support/temp_dir.hpp"

using namespace korvale;
using namespace korvale::testing;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as an empty string, which fails a comparison with real
// content.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Repeatable filler bytes from a linear congruential generator that wraps at 32 bits. The top byte
// is used because the low bits of such a generator repeat after short periods. With seed 0, x
// starts at 1, becomes 1015568748, and the first byte is 60. For one seed a shorter pattern is the
// start of a longer one.
std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Holds for refusals and errors as well as for successes: without these headers a browser page
// from another origin could not read the status.
void expect_cors(const HttpResponse& r, bool preflight, const std::string& what) {
    EXPECT_EQ(r.header("access-control-allow-origin"), "*") << what;
    // The three names have to come in one header line, since header() returns just the last of
    // several.
    EXPECT_EQ(r.header("vary"), "origin, access-control-request-method, access-control-request-headers") << what;
    // Browsers do not accept a wildcard origin together with credentials.
    EXPECT_FALSE(r.has("access-control-allow-credentials")) << what;
    EXPECT_FALSE(r.has("access-control-max-age")) << what;
    if (preflight) {
        EXPECT_EQ(r.header("access-control-allow-methods"), "*") << what;
        EXPECT_EQ(r.header("access-control-allow-headers"), "*") << what;
        EXPECT_FALSE(r.has("access-control-expose-headers")) << what;
    } else {
        EXPECT_EQ(r.header("access-control-expose-headers"), "*") << what;
    }
}

}  // namespace

// Sends each row on a connection of its own. The rows with "//" and "/upload/" show that paths are
// not tidied before matching, and the absolute target shows that a host other than the one in the
// Host header makes no difference.
TEST(UploadRoutes, AnswerByPathAndMethodWithCrossOriginHeaders) {
    TestServer s;
    const std::string page(http_server::UPLOAD_PAGE_HTML), icon(http_server::UPLOAD_ICON_PNG);
    const std::string t = "?t=" + kToken;
    const struct {
        std::string method, target;
        int status;
        std::string allow, content_type;
        const std::string* body;  // null: empty
    } table[] = {
        {"GET", "/", 200, "", "text/html; charset=utf-8", &page},
        {"GET", "/?t=anything#frag", 200, "", "text/html; charset=utf-8", &page},
        {"GET", "/icon.png", 200, "", "image/png", &icon},
        {"GET", "http://192.0.2.10:9181/icon.png", 200, "", "image/png", &icon},
        {"GET", "/api/uploaded-files" + t, 200, "", "application/json", nullptr},
        {"POST", "/", 405, "GET,HEAD", "", nullptr},
        {"PUT", "/icon.png", 405, "GET,HEAD", "", nullptr},
        {"DELETE", "/api/uploaded-files" + t, 405, "GET,HEAD", "", nullptr},
        {"GET", "/upload" + t, 405, "POST", "", nullptr},
        {"HEAD", "/upload", 405, "POST", "", nullptr},
        {"GET", "/upload/", 404, "", "", nullptr},
        {"GET", "/index.html", 404, "", "", nullptr},
        {"POST", "/nowhere", 404, "", "", nullptr},
        {"GET", "//", 404, "", "", nullptr},
        {"OPTIONS", "/upload", 200, "", "", nullptr},
        {"OPTIONS", "/not/a/route", 200, "", "", nullptr},
        {"OPTIONS", "*", 200, "", "", nullptr},
    };
    for (const auto& row : table) {
        const std::string what = row.method + " " + row.target;
        auto r = roundtrip(s.port, request(row.method, row.target, "", "Origin: http://phone.example\r\n"), row.method == "HEAD");
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->status, row.status) << what;
        expect_cors(*r, row.method == "OPTIONS", what);
        EXPECT_EQ(r->header("allow"), row.allow) << what;
        EXPECT_EQ(r->header("content-type"), row.content_type) << what;
        if (row.body) {
            // Comparing inside EXPECT_TRUE keeps a whole page or PNG out of the failure message.
            EXPECT_TRUE(r->body == *row.body) << what;
        } else if (row.content_type.empty()) {
            // The file list also has a null body in the table but does send content, so it is
            // skipped here and checked after the loop.
            EXPECT_EQ(r->body, "") << what;
        }
    }
    auto list = roundtrip(s.port, request("GET", "/api/uploaded-files" + t));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->body, "[]");
    auto icon_reply = roundtrip(s.port, request("GET", "/icon.png"));
    // 86400 seconds is one day. The page, in contrast, is sent without any caching header.
    EXPECT_EQ(icon_reply->header("cache-control"), "public, max-age=86400");
    EXPECT_FALSE(roundtrip(s.port, request("GET", "/"))->has("cache-control"));
    EXPECT_TRUE(s.events().empty());
}

TEST(UploadRoutes, HeadAnswersTheGetHeadersWithoutABody) {
    TestServer s;
    Client c(s.port);
    ASSERT_TRUE(c.send(request("HEAD", "/")));
    auto head = c.read_response(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-type"), "text/html; charset=utf-8");
    // HEAD must state the length that GET would send. Stray body bytes would stay in the client's
    // buffer and spoil the parsing of the next answer.
    EXPECT_EQ(head->header("content-length"), std::to_string(http_server::UPLOAD_PAGE_HTML.size()));
    // Nothing follows the head: the next answer on the connection starts right away.
    ASSERT_TRUE(c.send(request("GET", "/icon.png")));
    auto next = c.read_response();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body.size(), http_server::UPLOAD_ICON_PNG.size());
}

// The wrong tokens are a missing one, an empty one, a different one, the right one under another
// name, and the right one with a character too few or too many. So neither a prefix nor a suffix
// may pass.
TEST(UploadRoutes, TheTokenGuardsUploadsAndTheListOnly) {
    TestServer s;
    const std::string body = form_body({{"file", "a.jpg", "abc"}});
    for (const std::string& target : std::vector<std::string>{"/upload", "/upload?t=", "/upload?t=wrong",
                                                              "/upload?x=" + kToken, "/upload?t=" + kToken.substr(1),
                                                              "/upload?t=" + kToken + "x"}) {
        auto r = roundtrip(s.port, request("POST", target, body,
                                          "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n"));
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 403) << target;
        EXPECT_EQ(r->body, "") << target;
        expect_cors(*r, false, target);
    }
    for (const std::string target : {"/api/uploaded-files", "/api/uploaded-files?t=nope"})
        EXPECT_EQ(roundtrip(s.port, request("GET", target))->status, 403) << target;
    // The refused uploads carried a valid file part, so this shows that the token is checked
    // before the body has any effect.
    EXPECT_TRUE(s.events().empty());
    EXPECT_TRUE(s.files().empty());
    EXPECT_EQ(roundtrip(s.port, upload_request(body))->status, 200);
    // The token is broken by a bare percent sign ("Tk_t%est-..."), yet the answer is 405 and not
    // 403, because the method is judged first.
    EXPECT_EQ(roundtrip(s.port, request("GET", "/upload?t=" + kToken.substr(0, 4) + "%" + kToken.substr(4)))->status,
              405) << "method before token";
}

// Three of the five parts count. The field name must be exactly "file", so "note" and "File" are
// passed over, while a "file" part without a filename is still saved.
TEST(UploadHandler, SavesEveryFilePartAndAnnouncesItTwice) {
    TestServer s;
    const std::string first = pattern(300'000, 1), second = pattern(10, 2);
    const std::string body = form_body({{"note", std::nullopt, "hello"},
                                        {"file", "Beach.JPG", first},
                                        {"File", "skipped.png", "x"},
                                        {"file", "../../x.png", second},
                                        {"file", std::nullopt, "no name"}});
    auto r = roundtrip(s.port, upload_request(body));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->header("content-type"), "application/json");
    expect_cors(*r, false, "upload");

    // Fixes the exact text of the answer, with keys in alphabetical order at both levels and 36
    // characters of id per file.
    const std::regex shape(
        R"re(\{"file_count":3,"files":\[(\{"file_path":"[^"]+","filename":"[^"]*","id":"[0-9a-f-]{36}","upload_time":"[^"]+Z"\},?){3}\],"message":"Successfully uploaded 3 file\(s\)","success":true\})re");
    EXPECT_TRUE(std::regex_match(r->body, shape)) << r->body;
    auto answer = *json::parse(r->body);
    const auto& files = answer["files"];
    ASSERT_EQ(files.size(), 3u);
    // The names are reported as the client sent them, path included; a missing one becomes
    // "unknown".
    const std::string names[] = {"Beach.JPG", "../../x.png", "unknown"};
    // The extension is put in lower case, and a part without a filename gets .jpg.
    const std::string exts[] = {".jpg", ".png", ".jpg"};
    const std::string contents[] = {first, second, "no name"};
    for (size_t i = 0; i < 3; ++i) {
        const std::string id = files[i]["id"].get<std::string>();
        EXPECT_EQ(files[i]["filename"], names[i]);
        // The path is built from the generated id and the extension, not from the client's name,
        // so "../../x.png" still lands directly in the upload folder.
        EXPECT_EQ(files[i]["file_path"], (s.dir / (id + exts[i])).string());
        EXPECT_EQ(read_file(s.dir / (id + exts[i])), contents[i]);
    }
    EXPECT_EQ(s.files().size(), 3u) << "nothing else is written";

    // Each file is announced as its part begins, and again once the whole body has arrived.
    auto events = s.events();
    ASSERT_EQ(events.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        // With three files, events 0 to 2 are the starts and 3 to 5 the completions, both in part
        // order, so i and 3 + i belong to the same file.
        const auto& [started_name, started] = events[i];
        const auto& [uploaded_name, uploaded] = events[3 + i];
        EXPECT_EQ(started_name, "file-upload-started");
        EXPECT_EQ(uploaded_name, "file-uploaded");
        // The first 12 characters are the opening brace, the quoted key, the colon and the opening
        // quote of the value. This checks the dumped text itself, apart from the iteration order
        // below.
        EXPECT_EQ(json::dump(started).substr(0, 12), R"({"file_id":")");
        std::vector<std::string> keys, keys2;
        for (auto it = started.begin(); it != started.end(); ++it) keys.push_back(it.key());
        for (auto it = uploaded.begin(); it != uploaded.end(); ++it) keys2.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"file_id", "file_path", "filename", "start_time"}));
        EXPECT_EQ(keys2, (std::vector<std::string>{"file_id", "file_path", "filename", "upload_time"}));
        EXPECT_EQ(started["file_id"], files[i]["id"]);
        EXPECT_EQ(uploaded["file_id"], files[i]["id"]);
        EXPECT_EQ(started["file_path"], files[i]["file_path"]);
        EXPECT_EQ(uploaded["filename"], names[i]);
    }

    // The registry already holds every file, in its declared key order.
    auto list = roundtrip(s.port, request("GET", "/api/uploaded-files?t=" + kToken));
    auto listed = *json::parse(list->body);
    ASSERT_EQ(listed.size(), 3u);
    std::vector<std::string> keys;
    for (auto it = listed[0].begin(); it != listed[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "file_path", "upload_time"}));
    EXPECT_EQ(s.registry->snapshot().size(), 3u);
}

// Two kinds of 400 are told apart: a content type that gives no usable form boundary is answered
// with a text, while a readable request that yields no file gets an empty body.
TEST(UploadHandler, RefusesRequestsWithoutFilesOrBoundary) {
    TestServer s;
    const struct {
        const char* what;
        std::string content_type;
        std::string body;
        bool boundary_text;  // refused before the handler, with the framework's text
        // New events expected from this row. An empty file is announced when its part begins and
        // then dropped, so it counts 1 without leaving a file.
        size_t started_events;
    } table[] = {
        {"plain text", "text/plain", "file=abc", true, 0},
        {"no boundary", "multipart/form-data", form_body({{"file", "a.jpg", "abc"}}), true, 0},
        {"other multipart", "multipart/mixed; boundary=" + kBoundary, form_body({{"file", "a.jpg", "abc"}}), true, 0},
        {"no content type", "", form_body({{"file", "a.jpg", "abc"}}), true, 0},
        {"only other fields", "multipart/form-data; boundary=" + kBoundary,
         form_body({{"File", "a.jpg", "x"}, {"files", "b.jpg", "y"}, {"text", std::nullopt, "z"}}), false, 0},
        {"empty file", "multipart/form-data; boundary=" + kBoundary, form_body({{"file", "empty.jpg", ""}}), false, 1},
        {"empty body", "multipart/form-data; boundary=" + kBoundary, "", false, 0},
        {"garbage", "multipart/form-data; boundary=" + kBoundary, "not multipart at all", false, 0},
    };
    // A running total, because the one server keeps the events of earlier rows.
    size_t started = 0;
    for (const auto& row : table) {
        const std::string headers = row.content_type.empty() ? "" : "Content-Type: " + row.content_type + "\r\n";
        auto r = roundtrip(s.port, request("POST", "/upload?t=" + kToken, row.body, headers));
        ASSERT_TRUE(r) << row.what;
        EXPECT_EQ(r->status, 400) << row.what;
        if (row.boundary_text) {
            EXPECT_EQ(r->body, "Invalid `boundary` for `multipart/form-data` request") << row.what;
            EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8") << row.what;
        } else {
            EXPECT_EQ(r->body, "") << row.what;
            EXPECT_FALSE(r->has("content-type")) << row.what;
        }
        started += row.started_events;
        EXPECT_EQ(s.events().size(), started) << row.what;
    }
    for (const auto& [name, payload] : s.events()) EXPECT_EQ(name, "file-upload-started");
    EXPECT_TRUE(s.files().empty());
    EXPECT_TRUE(s.registry->snapshot().empty());
}

TEST(UploadHandler, SavesUpToTheFileLimitAndRefusesOneByteMore) {
    TestServer s;
    // 62914560 bytes, which is 60 MiB. A file of exactly this size must still be accepted.
    const size_t limit = http_server::UPLOAD_MAX_FILE_BYTES;
    const std::string exact = pattern(limit, 3);
    auto ok = roundtrip(s.port, upload_request(form_body({{"file", "exact.png", exact}})));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200);
    auto saved = *json::parse(ok->body);
    EXPECT_EQ(fs::file_size(saved["files"][0]["file_path"].get<std::string>()), limit);

    // A small file, then one byte too many: 413 at once, the small file stays.
    std::string big = exact;
    // One byte over the file limit. Together with the small part the body stays under 64 MiB, so
    // it is the file limit that refuses it.
    big.push_back('!');
    Client c(s.port);
    ASSERT_TRUE(c.send(upload_request(form_body({{"file", "small.jpg", "tiny"}, {"file", "big.jpg", big}}))));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_EQ(s.files().size(), 2u) << "the exact file and the small one; nothing of the big one";
    auto events = s.events();
    // Two events for the exact file, the starts of the small and the big one, then the completion
    // of the small one. A 413 still announces the files that were saved before it.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2].second["filename"], "small.jpg");
    EXPECT_EQ(events[3].first, "file-upload-started");
    EXPECT_EQ(events[3].second["filename"], "big.jpg");
    // The start event has already named a path for the refused file, but nothing may exist there.
    EXPECT_FALSE(fs::exists(events[3].second["file_path"].get<std::string>()));
    EXPECT_EQ(events[4].first, "file-uploaded");
    EXPECT_EQ(events[4].second["filename"], "small.jpg");
    EXPECT_EQ(s.registry->snapshot().size(), 2u);

    // The line counts the whole part, whichever read crossed the limit.
    for (const size_t length : {limit + 1, limit + (2 << 20)}) {
        CaptureFd err(STDERR_FILENO);
        // The second length is 65011712 bytes, still below the 64 MiB body limit of 67108864. The
        // log has to give the full length in both cases, although the limit is passed well before
        // the end of the longer one.
        auto refused = roundtrip(s.port, upload_request(form_body({{"file", "big.jpg", pattern(length, 4)}})));
        err.restore();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 413);
        EXPECT_NE(err.text().find("File too large: " + std::to_string(length) + " bytes (max: 62914560)\n"),
                  std::string::npos)
            << err.text();
    }
    EXPECT_EQ(s.files().size(), 2u);
    EXPECT_TRUE(s.staging_folders().empty());
}

TEST(UploadHandler, EndsThePartsAtTheBodyLimitKeepingWhatWasSaved) {
    TestServer s;
    // 40 MiB is saved; the second part runs past the 64 MiB body limit while read.
    const std::string a = pattern(40 << 20, 4), b = pattern(30 << 20, 5);
    // Both files are below the 60 MiB file limit, but 40 and 30 MiB together exceed the body
    // limit. That ends the list of parts without an error, so the answer is 200 with one file, not
    // 413.
    auto r = roundtrip(s.port, upload_request(form_body({{"file", "a.jpg", a}, {"file", "b.jpg", b}})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto answer = *json::parse(r->body);
    EXPECT_EQ(answer["file_count"], 1);
    EXPECT_EQ(s.files().size(), 1u);
    auto events = s.events();
    // Both files were announced as started, but only the first is completed.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].first, "file-upload-started");
    EXPECT_EQ(events[1].second["filename"], "b.jpg");
    EXPECT_EQ(events[2].first, "file-uploaded");
    EXPECT_EQ(events[2].second["filename"], "a.jpg");
}

TEST(UploadHandler, KeepsWellFormedPartsBeforeMalformedData) {
    TestServer s;
    // The closing delimiter is left off and a new part is opened whose header line has no colon,
    // so parsing fails after one good part.
    std::string body = form_body({{"file", "good.jpg", "good"}}, false) + "--" + kBoundary + "\r\nbroken header\r\n\r\n";
    auto r = roundtrip(s.port, upload_request(body));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ((*json::parse(r->body))["file_count"], 1);

    // Cut off inside the second file: its partial file is removed.
    body = form_body({{"file", "one.jpg", "1"}}, false) + "--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.jpg\"\r\n\r\n" + pattern(600'000, 6);
    // The Content-Length matches the bytes sent, so the message is complete and only the multipart
    // data is cut. That is why the first file is kept here, unlike in the next test.
    r = roundtrip(s.port, upload_request(body));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ((*json::parse(r->body))["file_count"], 1);
    // One file from each of the two requests.
    EXPECT_EQ(s.files().size(), 2u);
}

TEST(UploadHandler, ABodyShorterThanItsLengthKeepsAndAnnouncesNothing) {
    // The multipart data is whole, but the message ends before its Content-Length:
    // the client stops sending (the read times out) or closes its side.
    http_server::ServerOptions quick;
    // Short enough for the silent client to be timed out quickly; the other limits keep their
    // defaults.
    quick.read_timeout = 300ms;
    TestServer s(quick);
    const std::string body = form_body({{"file", "a.jpg", "abc"}, {"file", "b.jpg", pattern(2000, 13)}});
    // The stated length is 10 bytes more than what is sent. The last argument stops request() from
    // adding a second, correct Content-Length.
    const std::string raw = request("POST", "/upload?t=" + kToken, body,
                                    "Content-Type: multipart/form-data; boundary=" + kBoundary +
                                        "\r\nContent-Length: " + std::to_string(body.size() + 10) + "\r\n",
                                    false);
    // The first round leaves the connection open and silent, so the read timeout has to end it. In
    // the second round the server sees the end of the stream and can still answer 400.
    for (const bool half_close : {false, true}) {
        Client c(s.port);
        ASSERT_TRUE(c.send(raw));
        if (half_close) {
            c.shutdown_send();
            auto r = c.read_response();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 400);
        }
        EXPECT_TRUE(c.closed_by_peer(20s)) << half_close;
    }
    auto events = s.events();
    // Two parts in each of two rounds were announced as started. Complete parts are not enough:
    // files are kept and announced as uploaded once the whole message has arrived.
    EXPECT_EQ(events.size(), 4u);
    for (const auto& [name, payload] : events) EXPECT_EQ(name, "file-upload-started");
    EXPECT_TRUE(s.files().empty());
    EXPECT_TRUE(s.registry->snapshot().empty());

    // The same message whole is kept.
    auto r = roundtrip(s.port, upload_request(body));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(s.files().size(), 2u);
}

// A rename cannot cross file systems. Staging beside the link would put the partial file on a
// different one from the link's target, so the staging folder has to be inside the upload folder.
TEST(UploadHandler, AnUploadFolderOnAnotherFileSystemTakesWholeFiles) {
    // The upload folder is a link to a folder on another file system (a tmpfs).
    struct stat tmp {}, shm {};
    const fs::path temp_root = fs::temp_directory_path();
    // Equal device numbers mean a single file system, on which the test would prove nothing.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp_root.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system: /dev/shm is missing or on the same one as " << temp_root;
    // mkdtemp() writes the chosen name over the X characters, so it needs a modifiable string,
    // which then holds the real path.
    std::string shm_template = "/dev/shm/kv-upload-XXXXXX";
    ASSERT_NE(::mkdtemp(shm_template.data()), nullptr);
    const fs::path elsewhere = shm_template;
    // Declared before the server and so destroyed after it, when nothing writes to the folder any
    // more.
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove_elsewhere{elsewhere};
    const korvale::testing::TempDir temp("kv-linked");
    fs::create_directory_symlink(elsewhere, temp.path / "upload");

    TestServer s({}, temp.path / "upload");
    for (const size_t size : {size_t{3}, size_t{10} << 20}) {
        const std::string content = pattern(size, 14);
        auto r = roundtrip(s.port, upload_request(form_body({{"file", "p.jpg", content}})));
        ASSERT_TRUE(r) << size;
        ASSERT_EQ(r->status, 200) << size;
        const fs::path saved = (*json::parse(r->body))["files"][0]["file_path"].get<std::string>();
        // The answer gives the path through the link, not the resolved one.
        EXPECT_EQ(saved.parent_path(), temp.path / "upload");
        EXPECT_TRUE(read_file(saved) == content) << size;
    }
    EXPECT_EQ(TestServer::names_in(elsewhere).size(), 2u) << "the two files and nothing else";
    EXPECT_EQ(TestServer::names_in(temp.path), std::vector<std::string>{"upload"}) << "nothing beside the folder";
}

TEST(UploadHandler, AcceptsChunkedBodiesAndExpectContinue) {
    TestServer s;
    const std::string body = form_body({{"file", "c.gif", pattern(100'000, 7)}});
    std::string chunked;
    // Frames each piece as its size in hexadecimal, a line break, the data and another line break.
    // A full piece of 4093 bytes is headed "ffd"; the last one is shorter, and the zero chunk
    // after the loop ends the body.
    for (size_t at = 0; at < body.size(); at += 4093) {
        const std::string piece = body.substr(at, 4093);
        std::ostringstream size;
        size << std::hex << piece.size();
        chunked += size.str() + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // No Content-Length is sent, since the chunks themselves mark where the body ends.
    auto r = roundtrip(s.port, request("POST", "/upload?t=" + kToken, chunked,
                                      "Content-Type: multipart/form-data; boundary=" + kBoundary +
                                          "\r\nTransfer-Encoding: chunked\r\n",
                                      false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;

    // The client waits for 100 Continue before it sends the body.
    Client c(s.port);
    const std::string head = "POST /upload?t=" + kToken + " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" +
                             "Content-Type: multipart/form-data; boundary=" + kBoundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_TRUE(c.send(head));
    // read_response() returns at the interim answer, so the final one takes a second call after
    // the body has been sent.
    auto cont = c.read_response();
    ASSERT_TRUE(cont);
    EXPECT_EQ(cont->status, 100);
    ASSERT_TRUE(c.send(body));
    auto done = c.read_response();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);

    // Without the token the answer comes at once, without 100 Continue.
    Client refused(s.port);
    // The 100 promised bytes are not sent, so a server that waited for them before refusing would
    // not answer in time.
    ASSERT_TRUE(refused.send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n"));
    auto forbidden = refused.read_response();
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->status, 403);
}

TEST(UploadHandler, KeepsTheConnectionForTheNextRequest) {
    TestServer s;
    Client c(s.port);
    // All three uploads and the page request below use one connection, so each body must be
    // consumed exactly to its end for the next request to be parsed.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.send(upload_request(form_body({{"file", "k" + std::to_string(i) + ".jpg", "data"}}))));
        auto r = c.read_response();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->header("connection"), "close");
    }
    // A large body sent to a route that does not read it is still answered.
    ASSERT_TRUE(c.send(request("GET", "/", pattern(3 << 20, 8))));
    auto page = c.read_response();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body.size(), http_server::UPLOAD_PAGE_HTML.size());
    // The body sent with the page request was discarded, not saved.
    EXPECT_EQ(s.files().size(), 3u);
}

TEST(UploadHandler, BadRequestsGetAnAnswerAndTheConnectionCloses) {
    TestServer s;
    struct Row {
        std::string raw;
        int status;
    };
    const Row table[] = {
        {"NOT A REQUEST\r\n\r\n", 400},
        {"GET / HTTP/9.9\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(20'000, 'a') + "\r\n\r\n", 431},
    };
    std::vector<Row> rows(std::begin(table), std::end(table));
    // A body whose length cannot be known (the last transfer coding is not
    // chunked): nothing hidden in it may run as a next request.
    const std::string hidden = upload_request(form_body({{"file", "smuggled.jpg", "abc"}}));
    // "xchunked" must not pass as a name that ends in "chunked", and "chunked, identity" has its
    // chunked coding in the wrong place. The last entry contains a line break and so adds a second
    // Transfer-Encoding header.
    for (const char* codings : {"xchunked", "identity", "gzip", "chunked, identity", "gzip\r\nTransfer-Encoding: x"})
        rows.push_back({"POST /upload?t=" + kToken + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + codings +
                            "\r\n\r\n" + hidden,
                        400});
    for (const auto& row : rows) {
        Client c(s.port);
        ASSERT_TRUE(c.send(row.raw));
        auto r = c.read_response();
        ASSERT_TRUE(r) << row.raw.substr(0, 80);
        EXPECT_EQ(r->status, row.status) << row.raw.substr(0, 80);
        expect_cors(*r, false, row.raw.substr(0, 20));
        // Closing is what keeps the rest of the bytes from being read as another request.
        EXPECT_TRUE(c.closed_by_peer(10s)) << row.raw.substr(0, 80);
    }
    EXPECT_TRUE(s.events().empty());
    EXPECT_TRUE(s.files().empty());
}

TEST(UploadHandler, ADisconnectMidPartLeavesNoPartialFile) {
    TestServer s;
    CaptureFd err(STDERR_FILENO);
    const std::string body = form_body({{"file", "whole.jpg", pattern(4 << 20, 9)}});
    {
        Client c(s.port);
        // 2 of about 4 MiB, so the cut lies well inside the file's data.
        ASSERT_TRUE(c.send(upload_request(body).substr(0, 2 << 20)));
        // Waits until the server has created the staged file; a disconnect before that would leave
        // nothing to clean up.
        ASSERT_TRUE(eventually([&] { return !s.staged().empty(); })) << "the part is being written";
        EXPECT_TRUE(s.files().empty()) << "no final name before the whole part is read";
        c.close_now();
    }
    // The handler notices, removes the partial file and answers nobody.
    EXPECT_TRUE(eventually([&] {
        return err.text().find("Error reading file whole.jpg: Error parsing `multipart/form-data` request\n") !=
               std::string::npos;
    })) << err.text();
    // Polled, because the cleanup may come after the log line.
    EXPECT_TRUE(eventually([&] { return s.files().empty() && s.staging_folders().empty(); }));
    // The start was announced, the completion was not.
    EXPECT_EQ(s.events().size(), 1u);
    EXPECT_TRUE(s.registry->snapshot().empty());
    // The server goes on serving.
    EXPECT_EQ(roundtrip(s.port, upload_request(body))->status, 200);
}

// Several servers may share one upload folder, so clearing must spare the staging folders that a
// running upload still holds.
TEST(UploadHandler, ANewStartsClearingTakesNoPartStillArriving) {
    TestServer s;
    const std::string content = pattern(1 << 20, 11);
    const std::string raw = upload_request(form_body({{"file", "slow.jpg", content}}));
    // Cut inside the part, and after the whole part with only the body's last bytes to come.
    for (const size_t cut : {raw.size() / 2, raw.size() - 2}) {
        CaptureFd out(STDOUT_FILENO);
        Client c(s.port);
        ASSERT_TRUE(c.send(raw.substr(0, cut)));
        ASSERT_TRUE(eventually([&] { return !s.staged().empty(); })) << "the part is being written";
        // The later cut misses only the final line break of the body. The log line shows that the
        // full 1 MiB of the file has been read, so the clearing runs while a complete file waits
        // under its staging name.
        if (cut > raw.size() / 2) {
            ASSERT_TRUE(eventually(
                [&] { return out.text().find("Read 1048576 bytes from file: slow.jpg\n") != std::string::npos; }));
        }
        // What a start on another port does to the upload folder while the part arrives.
        http_server::clear_upload_folder(s.dir);
        // If this took the folder in use, the file could not get its final name and the answer
        // below would not be 200.
        http_server::clear_staging_folders(s.dir);
        ASSERT_TRUE(c.send(raw.substr(cut)));
        auto r = c.read_response();
        out.restore();
        ASSERT_TRUE(r) << cut;
        ASSERT_EQ(r->status, 200) << cut;
        EXPECT_TRUE(read_file((*json::parse(r->body))["files"][0]["file_path"].get<std::string>()) == content) << cut;
        EXPECT_TRUE(s.staging_folders().empty()) << cut;
    }

    // A staging folder that no upload holds (its process ended) goes at the next clearing.
    const fs::path left = s.dir / ".staging-left";
    // Made by hand, so no upload holds it, as after a process that died.
    fs::create_directories(left);
    std::ofstream(left / "x.jpg") << "partial";
    http_server::clear_staging_folders(s.dir);
    EXPECT_TRUE(s.staging_folders().empty());
}

// The server runs in this process, so a limit set here makes its writes fail without a full disk.
TEST(UploadHandler, AFailedWriteAnswers500AndRemovesThePartialFile) {
    // Files in this process may not grow past 1 MiB for the length of the test.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding the limit raises SIGXFSZ, which would end the process by default. Once it is
    // ignored, the write returns an error that the server can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the old value can be set again without special rights.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    TestServer s;
    CaptureFd err(STDERR_FILENO);
    auto r = roundtrip(s.port, upload_request(form_body({{"file", "huge.jpg", pattern(3 << 20, 10)}})));
    err.restore();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and signal handler are restored before the checks, so a failing ASSERT below cannot
    // leave later tests under the limit.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "");
    EXPECT_TRUE(s.files().empty());
    EXPECT_EQ(s.events().size(), 1u);
    const std::string text = err.text();
    // The file name after the slash is generated, so the text is matched only up to there.
    EXPECT_NE(text.find("Failed to save file huge.jpg to " + s.dir.string() + "/"), std::string::npos) << text;
    // 27 is EFBIG on Linux, the error for a file that would grow past the limit.
    EXPECT_NE(text.find(": File too large (os error 27)\nError details: kind=FileTooLarge, raw_os_error=27\n"),
              std::string::npos)
        << text;
}

TEST(UploadHandler, AnUploadFolderThatCannotBeMadeAnswers500) {
    const korvale::testing::TempDir temp("kv-nofolder");
    const fs::path root = temp.path;
    // A regular file in the place of a parent folder makes the creation fail for any user, root
    // included, which removed write permission would not do.
    std::ofstream(root / "blocker") << "a file where a folder should be";
    TestServer s({}, root / "blocker" / "upload");
    CaptureFd err(STDERR_FILENO);
    auto r = roundtrip(s.port, upload_request(form_body({{"file", "a.jpg", "abc"}})));
    err.restore();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_NE(err.text().find("Failed to create upload directory " + (root / "blocker" / "upload").string() + ": "),
              std::string::npos)
        << err.text();
    // The part is announced before the folder is needed, so the start event is there despite the
    // failure.
    EXPECT_EQ(s.events().size(), 1u);
}

TEST(UploadServer, FiftyConcurrentUploadsAllLand) {
    TestServer s;
    constexpr int kClients = 50;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    std::vector<std::string> contents(kClients);
    // Size and seed differ per client, so no two contents are equal. They are all filled in before
    // the threads start, which then only read them.
    for (int i = 0; i < kClients; ++i) contents[i] = pattern(400'000 + i, 100 + i);
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value because the loop goes on changing its own copy.
        threads.emplace_back([&, i] {
            auto r = roundtrip(s.port, upload_request(form_body({{"file", "p" + std::to_string(i) + ".jpg", contents[i]}})));
            if (r && r->status == 200) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kClients);
    EXPECT_EQ(s.files().size(), static_cast<size_t>(kClients));
    std::set<std::string> saved;
    for (const auto& f : s.registry->snapshot()) saved.insert(read_file(f.file_path));
    // Comparing sets ignores the order of arrival. As the 50 contents differ, equality means that
    // each was saved whole and none was mixed with another.
    EXPECT_EQ(saved, std::set<std::string>(contents.begin(), contents.end()));
}

// Three ways to stall: sending nothing, stopping inside the headers, and stopping inside a body.
TEST(UploadServer, StalledClientsTimeOutWithoutHoldingTheServer) {
    // Each wait is timed out on a server where only that wait is short, so a
    // client that is slow to send cannot run into an earlier one: a connection
    // whose request came late would be closed as idle, not as stalled.
    http_server::ServerOptions idle_quick;
    idle_quick.idle_timeout = 300ms;
    http_server::ServerOptions request_quick;
    // Covers the client whose headers lack the final blank line; the read timeout below covers the
    // one that stops within its body.
    request_quick.header_timeout = 300ms;
    request_quick.read_timeout = 300ms;
    TestServer idle_server(idle_quick), s(request_quick);
    CaptureFd err(STDERR_FILENO);
    Client silent(idle_server.port), half_header(s.port), stalled_body(s.port);
    ASSERT_TRUE(half_header.send("GET / HTTP/1.1\r\nHost: x\r\n"));
    // Small enough to arrive in one piece whatever the scheduling: the server
    // reads it all, then waits for body bytes that never come.
    const std::string body = form_body({{"file", "slow.jpg", pattern(500'000, 11)}});
    // The first 4000 bytes hold the headers, the part's own header and the start of its data, so
    // the file has already been announced when the data stops.
    ASSERT_TRUE(stalled_body.send(upload_request(body).substr(0, 4000)));
    // Others are served meanwhile.
    auto served = roundtrip(s.port, request("GET", "/"));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_TRUE(silent.closed_by_peer(20s));
    EXPECT_TRUE(half_header.closed_by_peer(20s));
    EXPECT_TRUE(eventually([&] { return err.text().find("Error reading file slow.jpg: ") != std::string::npos; }));
    EXPECT_TRUE(stalled_body.closed_by_peer(20s));
    EXPECT_TRUE(eventually([&] { return s.files().empty() && s.staging_folders().empty(); }));
    // Comes from the stalled upload alone; the other two clients did not get as far as a file.
    EXPECT_EQ(s.events().size(), 1u);
    EXPECT_TRUE(s.registry->snapshot().empty());
}

TEST(UploadServer, StopFinishesTheRequestInProgressAndRefusesNewConnections) {
    TestServer s;
    Client idle(s.port);
    ASSERT_TRUE(idle.send(request("GET", "/icon.png")));
    // Reading the whole answer ensures that this connection is waiting between requests when the
    // stop comes.
    ASSERT_TRUE(idle.read_response());  // now idle on a kept-alive connection

    const std::string raw = upload_request(form_body({{"file", "late.jpg", pattern(1 << 20, 12)}}));
    Client busy(s.port);
    ASSERT_TRUE(busy.send(raw.substr(0, raw.size() / 2)));
    // The start event proves that the server is inside this request. Stopped any earlier, it might
    // treat the connection as idle and close it.
    ASSERT_TRUE(eventually([&] { return s.events().size() == 1; }));

    s.stop();
    EXPECT_TRUE(idle.closed_by_peer(10s)) << "an idle connection closes at once";
    EXPECT_TRUE(eventually([&] { return !Client(s.port).connected(); })) << "the listener is closed";
    // Half of the upload is still to come, so the server may not have finished yet.
    EXPECT_FALSE(s.ended()) << "the server waits for the request in progress";

    ASSERT_TRUE(busy.send(raw.substr(raw.size() / 2)));
    auto r = busy.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The client did not ask for this: after a stop the server gives up the connection once its
    // current request is answered.
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_TRUE(s.wait_ended(20s));
    EXPECT_EQ(s.files().size(), 1u);
}

TEST(UploadServer, BindRefusesAPortThatIsListenedOn) {
    Runtime rt(1);
    auto first = http_server::bind_upload_listener(rt.executor(), 0);
    ASSERT_TRUE(first);
    const uint16_t port = first->local_endpoint().port();
    // Must fail even though the first listener has accepted no connection; 98 is EADDRINUSE on
    // Linux.
    auto second = http_server::bind_upload_listener(rt.executor(), port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Address already in use (os error 98)");
    // With close-on-exec set, a program started by this process does not inherit the listener and
    // keep the port occupied.
    EXPECT_EQ(fcntl(first->native_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    first->close();
    EXPECT_TRUE(http_server::bind_upload_listener(rt.executor(), port)) << "free again once closed";
}
