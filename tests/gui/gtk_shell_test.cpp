// The GTK shell in one process: real windows and web views on the display
// (run under xvfb-run), pages served from memory.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "common/base64.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_shell.hpp"

// Last: Xlib defines macros such as Status.
#include <gdk/gdkx.h>
#undef Status

using namespace korvale;
using namespace korvale::platform;
using namespace korvale::platform::gtk;
using namespace std::chrono_literals;

namespace {

// Stands in for the system's opener: it keeps each address in a list, so a test can tell what
// would have been opened without starting a browser.
class ListLauncher final : public Launcher {
public:
    // An empty Status reports success, so the shell sees an address that was opened normally.
    Status open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        urls.push_back(url);
        return {};
    }
    // Returns a copy made under the lock, so the caller can go through it while open_url() adds
    // more.
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex);
        return urls;
    }
    std::mutex mutex;
    std::vector<std::string> urls;
};

// The layout serves the tests that use the real pointer: the title bar fills the top 40 pixels, so
// a press at (300, 15) lands on it, and the button is 300 pixels high and as wide as the page, so
// a click at (300, 200) hits it. The module script sets window.moduleLoaded through lib.js, which
// is the sign of a loaded page that wait_loaded() looks for.
const char* const kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/app.js"></script></head>
<body style="margin:0"><div id="bar" data-korvale-drag-region style="height:40px">title</div>
<a id="out" href="https://example.com/help">help</a>
<button id="open" style="width:100%;height:300px" onclick="window.open('https://example.com/popup','_blank')">open</button>
</body></html>)HTML";

// The title is made from the label, "Test main" for "main". Tests find the GTK window again by
// this title, so changing it here breaks their search.
WindowSpec spec(const std::string& label, bool visible = true) {
    WindowSpec s;
    s.label = label;
    s.page = "index.html";
    s.title = "Test " + label;
    s.width = 640;
    s.height = 480;
    s.visible = visible;
    return s;
}

// Each test calls start() with its windows, then drives the pages through js() and invoke(), which
// turn the GTK main loop on the test's own thread while they wait. Nothing else runs that loop, so
// a test that blocks without spin_until() also stops the shell. TearDown() closes what is left.
class GtkShellTest : public ::testing::Test {
protected:
    // gtk_init_check returns false when no display can be opened, where gtk_init would end the
    // process. The failure is reported once for the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

    // Builds the shell over the fixture's own members and returns when the pages of the new
    // windows have loaded. The callbacks hold `this` and read the members at each call, so a test
    // may still change `pages` or `refuse_plugins_from` afterwards; what the first page needs must
    // be set before. A failed ASSERT here leaves this function only, and the test body goes on.
    void start(std::vector<WindowSpec> windows) {
        GtkShellOptions o;
        o.windows = std::move(windows);
        o.user_agent = "TestAgent/1.0 (Windows NT 10.0) Korvale/1.2.1";
        o.launcher = launcher;
        // An empty path and "/" both mean the index page. A path that is not in the map gives
        // nullopt, which the page sees as status 404.
        o.assets = [this](std::string_view path) -> std::optional<Asset> {
            std::string p(path);
            if (p == "/" || p.empty()) p = "/index.html";
            auto it = pages.find(p);
            if (it == pages.end()) return std::nullopt;
            // The length test comes first so that size() - 3 cannot wrap round for a shorter path.
            const bool js = p.size() > 3 && p.compare(p.size() - 3, 3, ".js") == 0;
            return Asset{it->second, js ? "text/javascript" : "text/html", true};
        };
        // A returned text is the refusal and nullopt lets the call pass. Two things are refused:
        // plugin calls from the window named in refuse_plugins_from, which matches no labelled
        // window while it is empty, and the command "refused" from any window.
        o.admit = [this](const Caller& c) -> std::optional<std::string> {
            if ((refuse_plugins_from == c.window && std::string(c.call).rfind("plugin:", 0) == 0) || c.call == "refused")
                return "Command " + std::string(c.call) + " not allowed by ACL";
            return std::nullopt;
        };
        // The commands of the imagined application. Calls refused earlier do not get here, so the
        // tests read `calls` to prove that a refusal came first.
        o.invoke = [this](IpcRequest r) {
            // An entry reads like "echo@main", with "+bytes" added when the payload was raw bytes.
            calls.push_back(r.cmd + "@" + r.window + (r.bytes_payload ? "+bytes" : ""));
            if (r.cmd == "echo")
                r.reply(true, json::dump(r.args));
            else if (r.cmd == "file") {  // `size` bytes, i % 251, as base64
                // The pattern repeats every 251 bytes and so does not line up with blocks whose
                // size is a power of two: byte 256 is 5, not 0. A block lost or put in the wrong
                // place therefore shows in the comparison.
                std::string bytes(r.args.value("size", 0), '\0');
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
                r.reply(true, json::dump(Json(base64::encode(bytes))));
            } else if (r.cmd == "length")  // of the text in `data`
                r.reply(true, std::to_string(r.args.value("data", std::string()).size()));
            else if (r.cmd == "fail")
                r.reply(false, json::dump(Json("it failed")));
            else if (r.cmd == "hold")
                held.push_back(std::move(r));
            else
                r.reply(false, json::dump(Json("Command " + r.cmd + " not found")));
        };
        // make_gtk_shell() returns the pointer under another type; the tests also need GtkShell's
        // own members, such as call_script() and invoke_key().
        shell = std::static_pointer_cast<GtkShell>(make_gtk_shell(std::move(o)));
        ASSERT_TRUE(shell->init());
        ASSERT_TRUE(shell->create_windows());
        for (const auto& label : labels()) wait_loaded(label);
    }

    // Knows the two labels the tests use. A window with any other label would be neither waited
    // for in start() nor closed in TearDown().
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const char* l : {"main", "other"})
            if (shell->window(l)) out.emplace_back(l);
        return out;
    }

    // Held requests go first, then the windows, then the shell. Closing finishes on the main loop,
    // so the loop is turned until no window is left before the shell is released. Without a shell,
    // when start() did not get that far, there is nothing to do.
    void TearDown() override {
        held.clear();
        if (!shell) return;
        for (const auto& l : labels()) (void)shell->window(l)->close();
        spin_until([&] { return labels().empty(); });
        shell.reset();
    }

    // Turns the main loop until `done` holds or the limit has passed; false means the time ran
    // out. The condition is tested before the first turn, so one that already holds costs nothing.
    // `done` may itself spin the loop, as conditions built on js() do; the limit is looked at
    // between its calls, so such a wait can last longer than `limit`.
    bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            // FALSE keeps the call from blocking when no event is pending, so the time limit is
            // still checked on an idle loop. The short sleep keeps the wait from using a whole
            // processor.
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Runs an async function body in the page; its result as JSON text, made in
    // the page so that key order is kept. A body that moves tens of MiB is given
    // kBulkWait: under the sanitizers on a busy machine one such call takes tens of seconds.
    static constexpr std::chrono::seconds kBulkWait{180};
    // The page turns its result into JSON text, and that text arrives wrapped as a JSON string, so
    // one parse removes the wrapping. A page string therefore keeps its quotes: returning 'main'
    // gives "\"main\"", while returning true gives "true". A script that throws gives "error: "
    // and the reason, a late one gives "timeout" and a failed check, and a body without a result
    // gives "undefined".
    std::string js(const std::string& label, const std::string& body, std::chrono::seconds limit = 30s) {
        auto out = run_js(label, body, limit);
        EXPECT_TRUE(out.has_value()) << body;
        if (!out) return "timeout";
        if (!*out) return "error: " + out->error();
        auto text = json::parse(out->value());
        return text && text->is_string() ? text->get<std::string>() : "undefined";
    }

    // The answer of js(), or none when none came within `limit`.
    std::optional<Result<std::string>> run_js(const std::string& label, const std::string& body,
                                              std::chrono::seconds limit) {
        // Shared with the callback, because an answer may come after the wait has given up. The
        // callback then writes into memory it still owns a part of, not into a stack frame that
        // has gone.
        auto out = std::make_shared<std::optional<Result<std::string>>>();
        shell->call_script(label, "return JSON.stringify(await (async () => {" + body + "})());",
                           [out](Result<std::string> r) { *out = std::move(r); });
        spin_until([&] { return out->has_value(); }, limit);
        return *out;
    }

    // Waits until `condition` holds in the page, which may be replaced meanwhile: a script
    // that reaches a document as it goes is never answered, so each try waits briefly.
    bool page_holds(const std::string& label, const std::string& condition) {
        // Two limits work together: 2 seconds for one try, whose script may have been lost with
        // its document, and 60 seconds for all of them. The condition must give exactly true;
        // another truthy value, such as 1, does not match the compared text.
        return spin_until([&] {
            auto out = run_js(label, "return " + condition + ";", 2s);
            return out && *out && out->value() == R"("true")";
        }, 60s);
    }

    // Once a reload or a navigation set off after `window.before = true` has brought the new page.
    bool reloaded(const std::string& label) { return page_holds(label, "!window.before && window.moduleLoaded === true"); }

    void wait_loaded(const std::string& label) {
        // The address shows that the app's page is there and not the blank one a view starts with,
        // readyState that its parts have loaded, and moduleLoaded that app.js and its import have
        // run.
        ASSERT_TRUE(page_holds(label, "location.href.startsWith('korvale://localhost/') && "
                                      "document.readyState === 'complete' && window.moduleLoaded === true"));
    }

    // The call's outcome in the page: {"ok": value} or {"err": text, "type": typeof}.
    std::string invoke(const std::string& label, const std::string& cmd, const std::string& args_js = "{}") {
        // The command name becomes a quoted script literal through json::dump, but args_js is
        // pasted in as source. Callers can therefore pass expressions such as "new Uint8Array([1,
        // 2])". The typeof beside an error proves that the promise rejects with a plain string and
        // not an Error object.
        return js(label, "try { return {ok: await window.__KORVALE_INTERNALS__.invoke(" + json::dump(Json(cmd)) + ", " +
                             args_js + ")}; } catch (e) { return {err: e, type: typeof e}; }");
    }

    // Read at each request, so a test can add or replace pages. A changed index page must be in
    // place before start() loads it.
    std::map<std::string, std::string> pages{
        {"/index.html", kPage},
        {"/app.js", "import { mark } from './lib.js'; mark();"},
        {"/lib.js", "export function mark() { window.moduleLoaded = true; }"},
    };
    std::shared_ptr<ListLauncher> launcher = std::make_shared<ListLauncher>();
    std::shared_ptr<GtkShell> shell;
    std::vector<std::string> calls;
    // Requests of the command "hold", kept unanswered so that a test can answer them at a moment
    // it chooses.
    std::vector<IpcRequest> held;
    std::string refuse_plugins_from;
};

}  // namespace

// Covers the ways a call can end: a value, an error from the command, an unknown command, and
// arguments the shell turns away. The last check sends an accent, a line separator, a quote, a
// backslash and a null character, followed by three million letters, and compares inside the page,
// so nothing on the way back can hide a change.
TEST_F(GtkShellTest, CallsAnswerWithTheValueOrRejectWithThePlainErrorText) {
    start({spec("main")});
    // The keys come back in the order b, a, c in which they were sent, so the way through the
    // shell does not sort them.
    EXPECT_EQ(invoke("main", "echo", "{b: 2, a: [1, 'x'], c: null}"), R"({"ok":{"b":2,"a":[1,"x"],"c":null}})");
    EXPECT_EQ(invoke("main", "echo"), R"({"ok":{}})");
    EXPECT_EQ(invoke("main", "fail"), R"({"err":"it failed","type":"string"})");
    EXPECT_EQ(invoke("main", "nope"), R"({"err":"Command nope not found","type":"string"})");
    // Raw bytes travel beside the arguments, so the command sees an empty argument object and
    // echoes that.
    EXPECT_EQ(invoke("main", "echo", "new Uint8Array([1, 2])"), R"({"ok":{}})");
    EXPECT_EQ(invoke("main", "echo", "5"), R"({"err":"command echo expected an object of arguments","type":"string"})");
    // The call with the argument 5 was turned away before the handler: the last entry is still
    // that of the call with bytes.
    EXPECT_EQ(calls.back(), "echo@main+bytes");
    // Text with every kind of character comes back unchanged, large values too.
    EXPECT_EQ(js("main", "const s = 'é\\u2028\"\\\\\\u0000' + 'z'.repeat(3000000);"
                         "const r = await window.__KORVALE_INTERNALS__.invoke('echo', {s});"
                         "return r.s === s;"),
              "true");
}

TEST_F(GtkShellTest, OnlyTheAppsOwnTopLevelPagesReachTheBridge) {
    start({spec("main")});
    // No public global object; the internal one cannot be listed, replaced or changed.
    EXPECT_EQ(js("main", "return Object.keys(window).filter(k => /korvale/i.test(k)).length;"), "0");
    // Both assignments are without effect and raise no error, so the function is still there
    // afterwards.
    EXPECT_EQ(js("main", "window.__KORVALE_INTERNALS__ = 1; window.__KORVALE_INTERNALS__.invoke = 2;"
                         "return typeof window.__KORVALE_INTERNALS__.invoke;"),
              "\"function\"");
    EXPECT_EQ(js("main", "return window.__KORVALE_INTERNALS__.label;"), "\"main\"");
    EXPECT_EQ(js("main", "return navigator.userAgent;"), "\"TestAgent/1.0 (Windows NT 10.0) Korvale/1.2.1\"");
    // Compared at the end: neither the message with a wrong key nor the one from the frame may
    // reach the handler.
    const size_t before = calls.size();
    // A message without the key, as another frame or script would send it.
    EXPECT_EQ(js("main", "try { const t = await window.webkit.messageHandlers.korvale.postMessage("
                         "JSON.stringify({key: 'guess', cmd: 'echo', args: {}})); return JSON.parse(t); }"
                         "catch (e) { return 'threw ' + e; }"),
              R"({"err":"Command echo not allowed by ACL"})");
    // A frame of another (opaque) origin gets neither the bridge nor the key.
    pages["/frame.html"] = "<script>"
        "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvale;"
        "const send = h ? h.postMessage(JSON.stringify({key: '', cmd: 'echo', args: {}})) : Promise.resolve('no channel');"
        "send.then(a => parent.postMessage({bridge: typeof window.__KORVALE_INTERNALS__, answer: a}, '*'),"
        "          e => parent.postMessage({bridge: typeof window.__KORVALE_INTERNALS__, answer: String(e)}, '*'));"
        "</script>";
    // A sandbox that allows scripts but not the same origin gives the frame an opaque origin,
    // although its page comes from the app. The listener is set before the frame is added, so its
    // message cannot arrive unheard. The frame reports the type of the bridge object it sees and
    // the answer to a message it sent with an empty key.
    EXPECT_EQ(js("main", R"JS(
        const f = document.createElement('iframe');
        f.sandbox = 'allow-scripts';
        f.src = '/frame.html';
        const got = new Promise(r => addEventListener('message', e => r(e.data), {once: true}));
        document.body.appendChild(f);
        const d = await got;
        return [d.bridge, d.answer];)JS"),
              R"(["undefined","{\"err\":\"Command echo not allowed by ACL\"}"])");
    EXPECT_EQ(calls.size(), before);
}

TEST_F(GtkShellTest, PermissionRefusalsUseTheAclText) {
    // Set ahead of start(), although the admit callback reads it anew at each call.
    refuse_plugins_from = "other";
    start({spec("main"), spec("other")});
    EXPECT_EQ(invoke("other", "plugin:window|is_maximized", "{label: 'other'}"),
              R"({"err":"Command plugin:window|is_maximized not allowed by ACL","type":"string"})");
    // The shell answers this call itself. Had it gone on to the handler in start(), the answer
    // would be "Command ... not found".
    EXPECT_EQ(invoke("main", "plugin:window|is_maximized", "{label: 'main'}"), R"({"ok":false})");
    // The `label` argument chooses the window that is asked about, independently of the one that
    // calls; without it the call is rejected by the missing key's name.
    EXPECT_EQ(invoke("main", "plugin:window|is_maximized", "{label: 'gone'}"),
              R"({"err":"window not found","type":"string"})");
    EXPECT_EQ(invoke("main", "plugin:window|is_maximized"),
              R"({"err":"command plugin:window|is_maximized missing required key label","type":"string"})");
    // Listening goes through a plugin call of its own, so a window whose plugin calls are refused
    // cannot subscribe either.
    EXPECT_EQ(js("other", "try { await window.__KORVALE_INTERNALS__.listen('x', () => {}); return 'listening'; }"
                          "catch (e) { return e; }"),
              R"("Command plugin:event|listen not allowed by ACL")");
    EXPECT_EQ(invoke("other", "echo", "{a: 1}"), R"({"ok":{"a":1}})");  // application calls pass
}

TEST_F(GtkShellTest, EventsReachTheListenersOfEveryWindowUntilReleased) {
    start({spec("main"), spec("other")});
    // Each page keeps what it hears in window.got and the function that ends its listening in
    // window.off. The await matters: the events below are sent only after both registrations have
    // been answered.
    const std::string setup =
        "window.got = []; window.off = await window.__KORVALE_INTERNALS__.listen('file-uploaded',"
        " e => window.got.push([e.event, e.payload])); return true;";
    ASSERT_EQ(js("main", setup), "true");
    ASSERT_EQ(js("other", setup), "true");
    shell->emit("file-uploaded", Json{{"file_id", "a"}, {"filename", "x.jpg"}});
    // Joined at once while the loop stands still, so emit() must not wait for the loop. Delivery
    // follows when the loop turns again.
    std::thread([s = shell] { s->emit("file-uploaded", Json{{"file_id", "b"}}); }).join();  // from another thread
    shell->emit("unheard", Json(1));
    const std::string expect = R"([["file-uploaded",{"file_id":"a","filename":"x.jpg"}],["file-uploaded",{"file_id":"b"}]])";
    for (const char* label : {"main", "other"})
        EXPECT_TRUE(spin_until([&] { return js(label, "return window.got;") == expect; })) << js(label, "return window.got;");
    // Addressed to one window, so "other" has three events now and "main" still two.
    shell->emit_to("other", "file-uploaded", Json{{"file_id", "c"}});
    ASSERT_EQ(js("main", "window.off(); return true;"), "true");
    shell->emit("file-uploaded", Json{{"file_id", "d"}});
    // "other" counts a, b, c and d. Waiting for its fourth event before looking at "main" makes
    // sure that d has been sent, so the two events in "main" show that the release took effect.
    EXPECT_TRUE(spin_until([&] { return js("other", "return window.got.length;") == "4"; }));
    EXPECT_EQ(js("main", "return window.got.length;"), "2");
}

TEST_F(GtkShellTest, AnswersForAClosedWindowAreDroppedSafely) {
    start({spec("main"), spec("other")});
    // The call is not awaited: nobody answers it while the window lives, and an awaited one would
    // keep js() waiting until its limit.
    ASSERT_EQ(js("other", "window.__KORVALE_INTERNALS__.invoke('hold', {}); return true;"), "true");
    // The request has to be in the test's hands before the window closes, or there would be no
    // late answer to give.
    ASSERT_TRUE(spin_until([&] { return held.size() == 1; }));
    ASSERT_TRUE(shell->window("other")->close());
    ASSERT_TRUE(spin_until([&] { return !shell->window("other"); }));
    // Answered from another thread after the window has gone, then dropped.
    auto reply = std::move(held[0].reply);
    // Drops the rest of the request while the reply function lives on in the copy, so the answer
    // below has nothing but that function to work with.
    held.clear();
    std::thread([reply] { reply(true, "1"); }).join();
    // Gives the loop turns to carry out whatever the late answer has queued. The echo after it
    // proves that the shell still works.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(invoke("main", "echo", "{still: true}"), R"({"ok":{"still":true}})");
}

TEST_F(GtkShellTest, AnsweredBytesAreFetchedOnceAndOnlyByTheAskingView) {
    start({spec("main"), spec("other")});
    // Asks for an answer as bytes and fetches them from the returned address. The result holds the
    // head that came with the answer, the length and whether every byte fits the i % 251 pattern.
    auto transfer = [&](const std::string& cmd, int size) {
        return js("main", "try { const t = await window.__KORVALE_INTERNALS__.invokeTransfer('" + cmd + "', {size: " +
                              std::to_string(size) + "}); const a = new Uint8Array(await (await fetch(t.url)).arrayBuffer());"
                              "return [t.head, a.length, a.every((v, i) => v === i % 251)]; } catch (e) { return e; }",
                  kBulkWait);
    };
    // The head holds at most the first 16 bytes, so the page can look at the start of the data
    // before it fetches the 5000000 bytes. A shorter answer is in the head completely, as the next
    // two checks show.
    EXPECT_EQ(transfer("file", 5000000), "[[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],5000000,true]");
    EXPECT_EQ(transfer("file", 3), "[[0,1,2],3,true]");
    EXPECT_EQ(transfer("file", 0), "[[],0,true]");
    EXPECT_EQ(transfer("fail", 1), R"("it failed")");
    // A transfer needs an answer that is text in base64, as "file" gives it; "echo" answers an
    // object.
    EXPECT_EQ(transfer("echo", 1), R"("Command echo answered no bytes")");

    // The address, asked for as the page's bridge asks.
    const std::string ask = "const m = {key: " + json::dump(Json(shell->invoke_key())) +
                            ", cmd: 'file', args: {size: 10}, transfer: true};"
                            "return JSON.parse(await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify(m))).ok.url;";
    // Gives the content type and the length of a successful fetch, or the bare status number, so a
    // refusal reads as "404".
    auto fetch_in = [&](const std::string& label, const std::string& path) {
        return js(label, "const r = await fetch(" + json::dump(Json(path)) + "); return r.status === 200 ? "
                         "[r.headers.get('content-type'), (await r.arrayBuffer()).byteLength] : r.status;");
    };
    // Gives "none" when no address came, which the checks on the address then reject.
    auto path_of = [&](const std::string& label) {
        auto text = json::parse(js(label, ask));
        return text && text->is_string() ? text->get<std::string>() : "none";
    };
    // The bytes behind this address go through the whole sequence below: refused to the other
    // view, asked for twice with HEAD, fetched once, and then gone.
    const std::string path = path_of("main");
    ASSERT_EQ(path.rfind("korvale://localhost/.transfer/", 0), 0u) << path;  // absolute: a <base> cannot move it
    // The refused attempt uses nothing up: "main" can still fetch the same address further down.
    EXPECT_EQ(fetch_in("other", path), "404");  // another view's page
    // HEAD answers the size and leaves the bytes kept, for this view only.
    auto head_in = [&](const std::string& label, const std::string& at) {
        return js(label, "const r = await fetch(" + json::dump(Json(at)) + ", {method: 'HEAD'});"
                         "return r.status === 200 ? [r.headers.get('content-type'), r.headers.get('content-length')] : r.status;");
    };
    EXPECT_EQ(head_in("other", path), "404");
    EXPECT_EQ(head_in("main", path), R"(["application/octet-stream","10"])");
    // Repeated on purpose: the first HEAD must not have used up the bytes.
    EXPECT_EQ(head_in("main", path), R"(["application/octet-stream","10"])");
    EXPECT_EQ(fetch_in("main", path), R"(["application/octet-stream",10])");
    EXPECT_EQ(fetch_in("main", path), "404");  // once
    EXPECT_EQ(head_in("main", path), "404");
    EXPECT_EQ(fetch_in("main", "/.transfer/"), "404");
    EXPECT_EQ(fetch_in("main", "/.transfer/" + path.substr(30, 16)), "404");

    // At most two wait; a new document drops them.
    const std::string first = path_of("main"), second = path_of("main"), third = path_of("main");
    EXPECT_EQ(fetch_in("main", first), "404");
    EXPECT_EQ(fetch_in("main", third), R"(["application/octet-stream",10])");
    // The timer lets the script return its answer before the document goes; a reload started
    // directly could take the answer with it. window.before marks the old document, and reloaded()
    // waits for one without the mark.
    ASSERT_EQ(js("main", "window.before = true; setTimeout(() => location.reload(), 0); return true;"), "true");
    ASSERT_TRUE(reloaded("main"));
    EXPECT_EQ(fetch_in("main", second), "404");
    // So does going to another page of the app.
    const std::string before_leaving = path_of("main");
    // The query makes the address differ, so this loads a new document by navigation and not by
    // reload.
    ASSERT_EQ(js("main", "window.before = true; setTimeout(() => { location.href = '/index.html?next'; }, 0); return true;"),
              "true");
    ASSERT_TRUE(reloaded("main"));
    EXPECT_EQ(head_in("main", before_leaving), "404");
    EXPECT_EQ(fetch_in("main", before_leaving), "404");

    // Flags that are not true are not set, and never end the program.
    EXPECT_EQ(js("main", "const m = {key: " + json::dump(Json(shell->invoke_key())) +
                             ", cmd: 'echo', args: {a: 1}, bytes: 'yes', transfer: 1};"
                             "return JSON.parse(await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify(m)));"),
              R"({"ok":{"a":1}})");
    // Without the key, nothing is kept.
    EXPECT_EQ(js("main", "const t = await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify("
                         "{key: 'guess', cmd: 'file', args: {size: 1}, transfer: true})); return JSON.parse(t);"),
              R"({"err":"Command file not allowed by ACL"})");
}

TEST_F(GtkShellTest, PostedBytesFillTheNamedArgumentOnceAndOnlyForThePostingView) {
    start({spec("main"), spec("other")});
    // `size` bytes, i % 251, posted as a Blob; the command sees them as base64 in `data`.
    auto upload = [&](int size, const std::string& cmd = "echo") {
        // The Blob goes through the bridge's invokeUpload. The result pairs the untouched argument
        // `keep` with the length of the base64 text that was put into `data`; a rejection gives
        // the error text. Sizes above 1 MiB get the longer time limit.
        return js("main", "const a = new Uint8Array(" + std::to_string(size) + ").map((_, i) => i % 251);"
                          "try { const r = await window.__KORVALE_INTERNALS__.invokeUpload('" + cmd + "', {keep: 1}, 'data',"
                          " new Blob([a], {type: 'image/jpeg'})); return [r.keep, r.data.length]; } catch (e) { return e; }",
                  size > (1 << 20) ? kBulkWait : 30s);
    };
    std::string expected;
    {
        // Three million bytes make 4000000 characters of base64, since each three bytes become
        // four characters.
        std::string bytes(3000000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
        expected = base64::encode(bytes);
    }
    EXPECT_EQ(upload(3000000), "[1," + std::to_string(expected.size()) + "]");
    EXPECT_EQ(upload(0), "[1,0]");
    EXPECT_EQ(upload(1, "fail"), R"("it failed")");
    // The bytes reach the argument unchanged.
    EXPECT_EQ(js("main", "const a = new Uint8Array(3000000).map((_, i) => i % 251);"
                         "const r = await window.__KORVALE_INTERNALS__.invokeUpload('echo', {}, 'data', new Blob([a]));"
                         "return r.data;"),
              json::dump(Json(expected)));

    // A token, posted as the page's bridge posts.
    const std::string key = json::dump(Json(shell->invoke_key()));
    // Posts as the bridge would, but with headers and body chosen by the caller, and gives status
    // and text. The default body is the bytes 7, 8, 9, which are "BwgJ" in base64.
    auto post_in = [&](const std::string& label, const std::string& headers, const std::string& body = "new Uint8Array([7, 8, 9])") {
        return js(label, "const r = await fetch('/.upload', {method: 'POST', headers: " + headers + ", body: " + body +
                             "}); return [r.status, await r.text()];", kBulkWait);
    };
    // A successful post answers with the token as its text. Any other status gives "none", which
    // fails the length check or is answered as an upload that is not found.
    auto token_of = [&](const std::string& label) {
        auto answer = json::parse(post_in(label, "{'X-Korvale-Key': " + key + "}"));
        return answer && answer->is_array() && (*answer)[0] == 200 ? (*answer)[1].get<std::string>() : "none";
    };
    // Sends the call that names the token, which is the second half of an upload; `arg` says which
    // argument receives the bytes.
    auto use_in = [&](const std::string& label, const std::string& token) {
        return js(label, "const m = {key: " + key + ", cmd: 'echo', args: {}, upload: {arg: 'data', token: " +
                             json::dump(Json(token)) + "}};"
                             "return JSON.parse(await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify(m)));");
    };
    const std::string token = token_of("main");
    // Fatal, because the checks below would mean nothing with a token that was not given.
    ASSERT_EQ(token.size(), 32u) << token;
    EXPECT_EQ(use_in("other", token), R"({"err":"Command echo upload not found"})");  // another view's page
    // The attempt from the other view above has left the bytes in place. This first use by their
    // own view takes them, so the same call fails next.
    EXPECT_EQ(use_in("main", token), R"({"ok":{"data":"BwgJ"}})");
    EXPECT_EQ(use_in("main", token), R"({"err":"Command echo upload not found"})");  // once
    // A message without the key does not use a token, but drops its bytes.
    const std::string kept = token_of("main");
    // The refusal comes from the wrong key, yet the named bytes are dropped: the same token with
    // the right key finds nothing afterwards.
    EXPECT_EQ(js("main", "const m = {key: 'guess', cmd: 'echo', upload: {arg: 'data', token: '" + kept + "'}};"
                         "return JSON.parse(await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify(m)));"),
              R"({"err":"Command echo not allowed by ACL"})");
    EXPECT_EQ(use_in("main", kept), R"({"err":"Command echo upload not found"})");
    EXPECT_EQ(js("main", "const m = {key: " + key + ", cmd: 'echo', upload: {arg: 1}};"
                         "return JSON.parse(await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify(m)));"),
              R"({"err":"command echo expected an upload of {arg, token}"})");

    // Posts without the key, or to any other address, keep nothing.
    EXPECT_EQ(post_in("main", "{}"), R"([403,"Upload not allowed"])");
    EXPECT_EQ(post_in("main", "{}", "new Blob([new Uint8Array(10)])"), R"([403,"Upload not allowed"])");
    EXPECT_EQ(post_in("main", "{'X-Korvale-Key': 'guess'}"), R"([403,"Upload not allowed"])");
    // Posting is open at /.upload alone. The page exists, and the method is what makes this 405.
    EXPECT_EQ(js("main", "const r = await fetch('/index.html', {method: 'POST', body: 'x'}); return r.status;"), "405");
    // More than 64 MiB is refused.
    EXPECT_EQ(post_in("main", "{'X-Korvale-Key': " + key + "}", "new Uint8Array((64 << 20) + 1)"),
              R"([413,"Upload refused: larger than 64 MiB"])");
    EXPECT_EQ(upload((64 << 20) + 1), R"("Upload refused: larger than 64 MiB")");
    // Exactly 64 MiB is still taken, one byte more is not. The command "fail" shows this without
    // sending a large value back: its own error can come only from a call that was made.
    EXPECT_EQ(upload(64 << 20, "fail"), R"("it failed")");

    // At most two wait; a new document drops them.
    const std::string first = token_of("main"), second = token_of("main"), third = token_of("main");
    EXPECT_EQ(use_in("main", first), R"({"err":"Command echo upload not found"})");
    EXPECT_EQ(use_in("main", third), R"({"ok":{"data":"BwgJ"}})");
    ASSERT_EQ(js("main", "window.before = true; setTimeout(() => location.reload(), 0); return true;"), "true");
    ASSERT_TRUE(reloaded("main"));
    EXPECT_EQ(use_in("main", second), R"({"err":"Command echo upload not found"})");
    // So does going to another page of the app.
    const std::string before_leaving = token_of("main");
    ASSERT_EQ(js("main", "window.before = true; setTimeout(() => { location.href = '/index.html?next'; }, 0); return true;"),
              "true");
    ASSERT_TRUE(reloaded("main"));
    EXPECT_EQ(use_in("main", before_leaving), R"({"err":"Command echo upload not found"})");
    // A page that goes while its bytes are read leaves nothing behind for the next.
    ASSERT_EQ(js("main", "window.__KORVALE_INTERNALS__.invokeUpload('echo', {}, 'data', new Uint8Array(48 << 20))"
                         ".catch(() => {}); setTimeout(() => location.reload(), 5); window.before = true; return true;",
                 kBulkWait),
              "true");
    // The reload starts 5 milliseconds after a post of 48 MiB, to catch it under way. Its
    // rejection is swallowed in the page, since the outcome belongs to a document that is going.
    ASSERT_TRUE(reloaded("main"));
    // A small upload on the new page works as usual: three bytes become four characters of base64.
    EXPECT_EQ(upload(3), "[1,4]");
}

// Posts as a page that holds the invoke key could make them: every kind of body gets its
// bytes kept or a clear refusal, and the shell stays. Asked for a body holding a Blob or
// File, the engine ends the process, so those are refused before it is asked: by their
// Content-Type (every FormData has one), and one without a type by the missing key. Only
// the bridge holds the key, and it posts buffers.
TEST_F(GtkShellTest, EveryKindOfBodyPostedIsKeptOrRefusedAndTheShellStays) {
    start({spec("main")});
    const std::string key = json::dump(Json(shell->invoke_key()));
    // [status, text], the token as "token"; the kept bytes as the command sees them in `data`.
    auto post = [&](const std::string& body, const std::string& headers) {
        // Makes both steps in one script: post the body, then, if a token came, use it in a call.
        // The token differs each time, so one of the right form, 32 hexadecimal digits, is
        // replaced by the word "token" and anything else is shown as it is. If fetch itself
        // throws, the text of the exception is the result.
        return js("main", "try { const r = await fetch('/.upload', {method: 'POST', headers: " + headers +
                              ", body: " + body + "}); const t = await r.text();"
                              "if (r.status !== 200) return [r.status, t];"
                              "const m = {key: " + key + ", cmd: 'echo', upload: {arg: 'data', token: t}};"
                              "const a = JSON.parse(await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify(m)));"
                              "return [r.status, /^[0-9a-f]{32}$/.test(t) ? 'token' : t, a.ok ? a.ok.data : a.err];"
                              "} catch (e) { return String(e); }");
    };
    const std::string with_key = "{'X-Korvale-Key': " + key + "}";
    const std::string not_bytes = R"([415,"Upload refused: the body must be raw bytes"])";
    const std::string not_allowed = R"([403,"Upload not allowed"])";
    // `body` and `headers` are pieces of script pasted into the fetch options. That is how the
    // stream case can add the `duplex` option behind its body. `kind` only names the case in a
    // failure message.
    const struct {
        const char* kind;
        std::string body, headers, expected;
    } cases[] = {
        {"typed array", "new Uint8Array([7, 8, 9])", with_key, R"([200,"token","BwgJ"])"},
        {"ArrayBuffer", "new Uint8Array([7, 8, 9]).buffer", with_key, R"([200,"token","BwgJ"])"},
        {"DataView", "new DataView(new Uint8Array([7, 8, 9]).buffer)", with_key, R"([200,"token","BwgJ"])"},
        {"empty buffer", "new ArrayBuffer(0)", with_key, R"([200,"token",""])"},
        {"no body", "undefined", with_key, R"([200,"token",""])"},
        {"typed Blob", "new Blob([new Uint8Array([7])], {type: 'image/jpeg'})", with_key, not_bytes},
        {"typed File", "new File(['x'], 'a.jpg', {type: 'image/jpeg'})", with_key, not_bytes},
        {"FormData of text", "(() => { const f = new FormData(); f.append('a', 'b'); return f; })()", with_key,
         not_bytes},
        {"FormData with a file", "(() => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; })()",
         with_key, not_bytes},
        {"text", "'abc'", with_key, not_bytes},
        {"URLSearchParams", "new URLSearchParams('a=b')", with_key, not_bytes},
        {"Blob given a type by a header", "new Blob(['x'])",
         "{'X-Korvale-Key': " + key + ", 'Content-Type': 'application/octet-stream'}", not_bytes},
        {"stream", "new ReadableStream({start(c) { c.close(); }}), duplex: 'half'", with_key,
         R"("NotSupportedError: ReadableStream uploading is not supported")"},
        {"Blob without the key", "new Blob(['x'])", "{}", not_allowed},
        {"File without the key", "new File(['x'], 'a.bin')", "{}", not_allowed},
        {"FormData without the key", "new FormData()", "{'X-Korvale-Key': 'guess'}", not_allowed},
    };
    // Each post is followed by an ordinary call, so if the shell does not survive a kind of body,
    // the failure carries the name of that kind.
    for (const auto& c : cases) {
        EXPECT_EQ(post(c.body, c.headers), c.expected) << c.kind;
        EXPECT_EQ(invoke("main", "echo", "{alive: true}"), R"({"ok":{"alive":true}})") << c.kind;
    }
    // The page's bridge posts a Blob or File of any type as a buffer.
    for (const char* body : {"new Blob([new Uint8Array([7, 8, 9])])", "new File(['\\x07\\b\\t'], 'a.jpg', {type: 'image/jpeg'})",
                             "new Uint8Array([7, 8, 9])"})
        EXPECT_EQ(js("main", std::string("const r = await window.__KORVALE_INTERNALS__.invokeUpload('echo', {}, 'data', ") +
                                 body + "); return r.data;"),
                  R"("BwgJ")")
            << body;
    // A FormData is neither a Blob nor a buffer. The bridge rejects it with plain text, and the
    // post is not left to the engine.
    EXPECT_EQ(js("main", "try { await window.__KORVALE_INTERNALS__.invokeUpload('echo', {}, 'data', new FormData()); }"
                         "catch (e) { return e; }"),
              R"("Upload failed: invokeUpload: body must be a Blob or buffer")");
}

// Posted bytes count for their view until used, a body being read as 64 MiB: a post that
// would pass 128 MiB is refused. A call that names them drops them even when it is
// refused, and a new document drops them all.
TEST_F(GtkShellTest, PostedBytesAreCappedPerViewAndGoWithTheirCallAndTheirPage) {
    start({spec("main"), spec("other")});
    const std::string key = json::dump(Json(shell->invoke_key()));
    // `mib` MiB posted with the key: the token, or [status, text].
    auto post_in = [&](const std::string& label, int mib) {
        // The size is shifted by 20 in the page, so `mib` counts MiB. A token comes back as a
        // string and a refusal as a pair, which is how token_of() tells them apart.
        return js(label, "const r = await fetch('/.upload', {method: 'POST', headers: {'X-Korvale-Key': " + key +
                             "}, body: new Uint8Array(" + std::to_string(mib) + " << 20)}); const t = await r.text();"
                             "return r.status === 200 ? t : [r.status, t];",
                  kBulkWait);
    };
    auto token_of = [&](const std::string& label, int mib) {
        auto answer = json::parse(post_in(label, mib));
        return answer && answer->is_string() ? answer->get<std::string>() : "none";
    };
    // A message as the page's bridge sends it, with `fields` added.
    auto send_in = [&](const std::string& label, const std::string& fields) {
        return js(label, "const m = {" + fields + "};"
                         "return JSON.parse(await window.webkit.messageHandlers.korvale.postMessage(JSON.stringify(m)));",
                  kBulkWait);
    };
    auto upload = [&](const std::string& token) { return "upload: {arg: 'data', token: " + json::dump(Json(token)) + "}"; };
    // Uses the bytes up and answers with the length of their base64 text, which spares the test
    // from moving more than 40 MB back through the page.
    auto length_with = [&](const std::string& token) {
        return send_in("main", "key: " + key + ", cmd: 'length', args: {}, " + upload(token));
    };
    const std::string too_much = R"([429,"Upload refused: more than 128 MiB posted and not yet used"])";

    // Two posts of 33 MiB fit: while the second is read the count is 33 + 64 = 97 MiB. With both
    // kept it is 66, and any further post, even of 1 MiB, would make it 66 + 64 = 130 and is
    // refused.
    const std::string first = token_of("main", 33);
    std::string second = token_of("main", 33);
    ASSERT_EQ(first.size(), 32u) << first;
    ASSERT_EQ(second.size(), 32u) << second;
    EXPECT_EQ(post_in("main", 1), too_much);
    EXPECT_EQ(token_of("other", 1).size(), 32u);  // another view's bytes count for it alone
    // Used: the room comes back.
    EXPECT_EQ(length_with(first), R"({"ok":46137344})");
    // Possible again because the first post has been used: 33 MiB are kept, so the count passes 97
    // and not 130.
    const std::string third = token_of("main", 33);
    ASSERT_EQ(third.size(), 32u) << third;
    EXPECT_EQ(post_in("main", 1), too_much);

    // A call drops the bytes it names whatever becomes of it: refused for the key, the
    // permission or its arguments, sent as bytes, or failed.
    const struct {
        const char* why;
        std::string fields, refusal;
    } refused[] = {
        {"no key", "key: 'guess', cmd: 'echo'", R"({"err":"Command echo not allowed by ACL"})"},
        {"not admitted", "key: " + key + ", cmd: 'refused'", R"({"err":"Command refused not allowed by ACL"})"},
        {"arguments", "key: " + key + ", cmd: 'echo', args: 5", R"({"err":"command echo expected an object of arguments"})"},
        {"bytes", "key: " + key + ", cmd: 'echo', bytes: true", R"({"ok":{}})"},
        {"the command fails", "key: " + key + ", cmd: 'fail'", R"({"err":"it failed"})"},
    };
    // Each round starts with two posts kept, `third` and `second`. The message must give its
    // expected answer and take `second` away; a new post then fits, and a further one does not,
    // which shows that exactly the room of the dropped bytes came back. The new token becomes
    // `second` for the next round.
    for (const auto& r : refused) {
        EXPECT_EQ(send_in("main", r.fields + ", " + upload(second)), r.refusal) << r.why;
        EXPECT_EQ(length_with(second), R"({"err":"Command length upload not found"})") << r.why;
        const std::string again = token_of("main", 33);  // its room has come back
        ASSERT_EQ(again.size(), 32u) << r.why << ": " << again;
        EXPECT_EQ(post_in("main", 1), too_much) << r.why;
        second = again;
    }

    // Many posts at once: those beyond the limit are refused.
    EXPECT_EQ(length_with(third), R"({"ok":46137344})");
    EXPECT_EQ(length_with(second), R"({"ok":46137344})");
    // The six posts start together and finish in no fixed order, but the outcome is the same for
    // each order. Two bodies being read already make 128 MiB. One kept and one being read make 97,
    // two kept make 66, and in each case another 64 does not fit.
    const auto many = json::parse(js("main", R"JS(
        const post = () => fetch('/.upload', {method: 'POST', headers: {'X-Korvale-Key': )JS" + key + R"JS(},
                                              body: new Uint8Array(33 << 20)}).then(async r => [r.status, await r.text()]);
        return await Promise.all([post(), post(), post(), post(), post(), post()]);)JS",
                                     kBulkWait));
    ASSERT_TRUE(many && many->is_array());
    int kept = 0, refused_now = 0;
    std::vector<std::string> tokens;
    for (const auto& answer : *many) {
        if (answer[0] == 200) {
            ++kept;
            tokens.push_back(answer[1].get<std::string>());
        } else {
            EXPECT_EQ(json::dump(answer), too_much);
            ++refused_now;
        }
    }
    EXPECT_EQ(kept, 2);  // a body being read counts as 64 MiB, two kept as 66 MiB
    EXPECT_EQ(refused_now, 4);
    // Frees the room for the last part and proves that each token handed out in the burst has its
    // bytes.
    for (const auto& t : tokens) EXPECT_EQ(length_with(t), R"({"ok":46137344})");

    // A new document drops what its page posted; the room is there for the next.
    const std::string left = token_of("main", 33), also_left = token_of("main", 33);
    ASSERT_EQ(js("main", "window.before = true; setTimeout(() => location.reload(), 0); return true;"), "true");
    ASSERT_TRUE(reloaded("main"));
    EXPECT_EQ(length_with(left), R"({"err":"Command length upload not found"})");
    EXPECT_EQ(length_with(also_left), R"({"err":"Command length upload not found"})");
    // Two further posts of 33 MiB fit only if both old ones are gone: with the 66 MiB still
    // counted, the first of them would already be refused.
    EXPECT_EQ(token_of("main", 33).size(), 32u);
    EXPECT_EQ(token_of("main", 33).size(), 32u);
    EXPECT_EQ(invoke("main", "echo", "{alive: true}"), R"({"ok":{"alive":true}})");
    EXPECT_EQ(invoke("other", "echo", "{alive: true}"), R"({"ok":{"alive":true}})");
}

namespace {

// A page script that runs before the app's own and hooks what a script could to catch the
// invoke key: setters and getters on Object.prototype and Array.prototype, a recording Proxy
// as the prototype of builtin prototypes, Object.prototype.toJSON, JSON.stringify,
// Function.prototype.call and apply, Promise.prototype.then, fetch and Headers' methods. Each
// keeps what it sees; window.scanHooks(text) tells which hooks saw `text`, in a value or in
// the JSON, own texts or entries of an object.
const char* const kHooks = R"JS(
(() => {
  const { apply, defineProperty, get, set, ownKeys, getOwnPropertyDescriptor, getPrototypeOf, setPrototypeOf } = Reflect;
  const create = Object.create, keys = Object.keys;
  const stringify = JSON.stringify, fetchOf = window.fetch, toSource = Function.prototype.toString;
  const entries = Headers.prototype.entries, isHeaders = (v) => { try { apply(entries, v, []); return true; } catch (e) { return false; } };
  const seen = create(null);
  let count = 0, quiet = false;
  const record = (hook, value) => { if (!quiet) defineProperty(seen, count++, { value: [hook, value] }); };

  const names = ['key', 'X-Korvale-Key', 'x-korvale-key', 'cmd', 'args', 'bytes', 'upload', 'arg', 'token', 'transfer',
                 'op', 'headers', 'method', 'body', 'cache', 'signal', 'mode', 'credentials', 'then', '0', '1', '2', '3'];
  for (const proto of [Object.prototype, Array.prototype])
    for (const name of names)
      defineProperty(proto, name, {
        configurable: true,
        get() { record('get', this); return undefined; },
        set(v) {
          record('set', this);
          record('set', v);
          try { defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true }); } catch (e) {}
        },
      });
  defineProperty(Object.prototype, 'toJSON', {
    configurable: true, writable: true, value: function (k) { record('toJSON', this); record('toJSON', k); return this; },
  });
  const spy = (target, hook) => new Proxy(target, {
    get(t, p, receiver) { if (typeof p === 'string') record(hook, receiver); return get(t, p, receiver); },
    set(t, p, v, receiver) { record(hook, receiver); record(hook, v); return set(t, p, v, receiver); },
  });
  for (const [hook, proto] of [['Array', Array.prototype], ['Function', Function.prototype], ['Promise', Promise.prototype],
                               ['Headers', Headers.prototype], ['Response', Response.prototype], ['Blob', Blob.prototype]])
    setPrototypeOf(proto, spy(getPrototypeOf(proto), 'proxy of ' + hook));

  const wrap = (owner, name, hook) => {
    const original = owner[name];
    owner[name] = function (...args) {
      record(hook, this);
      for (const a of args) record(hook, a);
      const out = apply(original, this, args);
      record(hook, out);
      return out;
    };
  };
  wrap(JSON, 'stringify', 'JSON.stringify');
  wrap(window, 'fetch', 'fetch');
  for (const name of ['set', 'append', 'get', 'has', 'delete', 'forEach', 'entries', 'keys', 'values', Symbol.iterator])
    wrap(Headers.prototype, name, 'Headers');
  const call = Function.prototype.call, applyOf = Function.prototype.apply;
  Function.prototype.call = function (self, ...args) {
    record('call', this); record('call', self);
    for (const a of args) record('call', a);
    return apply(this, self, args);
  };
  Function.prototype.apply = function (self, args) {
    record('apply', this); record('apply', self); record('apply', args);
    return apply(this, self, args === undefined || args === null ? [] : args);
  };
  const then = Promise.prototype.then;
  const watch = (f) => typeof f !== 'function' ? f : function (v) { record('then', v); record('then', this); return apply(f, this, [v]); };
  Promise.prototype.then = function (f, r) { record('then', this); return apply(then, this, [watch(f), watch(r)]); };

  const texts = (v) => {
    if (typeof v === 'string') return [v];
    if (typeof v === 'function') return [apply(toSource, v, [])];
    if (!v || typeof v !== 'object') return [];
    const out = [];
    try { out.push(apply(stringify, JSON, [v])); } catch (e) {}
    if (isHeaders(v)) out.push(apply(stringify, JSON, [[...apply(entries, v, [])]]));
    try {
      for (const k of ownKeys(v)) {
        const d = getOwnPropertyDescriptor(v, k);
        if (d && typeof d.value === 'string') out.push(d.value);
      }
    } catch (e) {}
    return out;
  };
  window.scanHooks = (needle) => {
    quiet = true;
    const called = create(null), found = create(null);
    for (let i = 0; i < count; i++) {
      const [hook, value] = seen[i];
      called[hook] = true;
      if (texts(value).some((t) => t.includes(needle))) found[hook] = true;
    }
    quiet = false;
    return { called: keys(called).sort(), found: keys(found).sort() };
  };
})();
)JS";

}  // namespace

// The invoke key never reaches a later page script: with every hook above in place, calls,
// transfers, uploads, listeners and the title bar's drag go through the bridge, and no hook
// has seen the key.
TEST_F(GtkShellTest, NoHookOfAPageScriptSeesTheInvokeKey) {
    // A replacement of length 0 inserts: the hooks go in as an inline script directly before the
    // module script, so they are in place before any code of the app's page runs.
    pages["/index.html"] = std::string(kPage).replace(std::string(kPage).find("<script type=\"module\""), 0,
                                                      "<script>" + std::string(kHooks) + "</script>");
    auto main = spec("main");
    main.center = false;  // at the top left of the screen
    // The check that follows is a control. It sends a known text through the hooks and lists those
    // that missed it. Without it, an empty result at the end could also mean that the hooks do not
    // work.
    start({main});
    // The hooks see what passes through them.
    ASSERT_EQ(js("main", R"JS(
        const c = 'CONTROL-TEXT';
        const o = {}; o.key = c; o['X-Korvale-Key'] = c;
        JSON.stringify({v: c});
        (function () {}).call({v: c});
        (function () {}).apply({v: c}, []);
        await Promise.resolve(c).then((v) => v);
        const h = new Headers(); h.set('X-Korvale-Key', c); for (const x of h) {}
        await fetch('/lib.js?' + c, {headers: h});
        JSON.stringify([Promise.resolve(), () => {}, [c]]);
        const found = window.scanHooks(c).found;
        return ['Headers', 'JSON.stringify', 'apply', 'call', 'fetch', 'proxy of Array', 'set', 'then', 'toJSON']
            .filter((hook) => !found.includes(hook));)JS"),
              "[]");

    const std::string bridge = "window.__KORVALE_INTERNALS__";
    // From here on each use of the bridge that the other tests cover is repeated with the hooks in
    // place. The results must be the usual ones, as a bridge that breaks under changed prototypes
    // would leak nothing and still be useless.
    EXPECT_EQ(invoke("main", "echo", "{a: [1, 'x']}"), R"({"ok":{"a":[1,"x"]}})");
    EXPECT_EQ(invoke("main", "echo", "new Uint8Array([1, 2])"), R"({"ok":{}})");
    EXPECT_EQ(invoke("main", "fail"), R"({"err":"it failed","type":"string"})");
    // A head of 16 bytes and 20 fetched ones.
    EXPECT_EQ(js("main", "const t = await " + bridge + ".invokeTransfer('file', {size: 20});"
                         "return [t.head.length, (await (await fetch(t.url)).arrayBuffer()).byteLength];"),
              "[16,20]");
    EXPECT_EQ(js("main", "const a = await " + bridge + ".invokeUpload('echo', {keep: 1}, 'data', new Blob([new Uint8Array([7, 8, 9])]));"
                         "const b = await " + bridge + ".invokeUpload('echo', {}, 'data', new Uint8Array([7, 8, 9]));"
                         "return [a.keep, a.data, b.data];"),
              R"([1,"BwgJ","BwgJ"])");
    EXPECT_EQ(js("main", "try { await " + bridge + ".invokeUpload('fail', {}, 'data', new Uint8Array(1)); } catch (e) { return e; }"),
              R"("it failed")");
    EXPECT_EQ(js("main", "window.heard = []; window.off = await " + bridge + ".listen('news', (e) => window.heard.push(e.payload));"
                         "return true;"),
              "true");
    shell->emit("news", Json{{"n", 1}});
    // The event arrives on a later turn of the loop, so the page is asked until it has heard it.
    EXPECT_TRUE(spin_until([&] { return js("main", "return window.heard;") == R"([{"n":1}])"; }));
    EXPECT_EQ(js("main", "window.off(); return true;"), "true");

    // A press on the title bar: the bridge cancels it and sends the drag to the shell.
    GtkWidget* toplevel = nullptr;
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
        if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)); t && std::string(t) == "Test main")
            toplevel = GTK_WIDGET(l->data);
    ASSERT_NE(toplevel, nullptr);
    // The X window id is read from the widget's GDK window, so the window has to be mapped first;
    // the pointer also needs it on the screen.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(toplevel); }));
    // The listener on the bar notes whether the event was already cancelled when it got there. A
    // true value means that the bridge handled the press before the page did.
    ASSERT_EQ(js("main", "window.pressed = null;"
                         "document.getElementById('bar').addEventListener('mousedown', (e) => { window.pressed = e.defaultPrevented; });"
                         "return true;"),
              "true");
    const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(toplevel)));
    // Started in the background, because the loop has to keep turning while the press is made and
    // delivered. The point (300, 15) lies in the title bar, which is 40 pixels high.
    ASSERT_TRUE(g_spawn_command_line_async(("xdotool mousemove --window " + xid + " 300 15 mousedown 1").c_str(), nullptr));
    ASSERT_TRUE(spin_until([&] { return js("main", "return window.pressed;") == "true"; }));
    // Messages are answered in order: once a later call is, the shell has begun the drag.
    EXPECT_EQ(invoke("main", "echo"), R"({"ok":{}})");
    // Lets the button go again, so the pointer is not left pressed for the tests that follow.
    ASSERT_TRUE(g_spawn_command_line_async("xdotool mouseup 1", nullptr));

    // scanHooks() switches recording off before it searches, so the key handed to it as an
    // argument does not count as seen.
    const auto scan = json::parse(js("main", "return window.scanHooks(" + json::dump(Json(shell->invoke_key())) + ");"));
    ASSERT_TRUE(scan && scan->is_object());
    // An empty list: no hook has the key in what it recorded. The loop after it checks that the
    // hooks were passed at all.
    EXPECT_EQ(json::dump((*scan)["found"]), "[]");
    // Every hook was passed on the way, the prototypes' Proxies too.
    for (const char* hook : {"JSON.stringify", "apply", "call", "fetch", "get", "set", "then", "toJSON", "proxy of Array",
                             "proxy of Function", "proxy of Promise"})
        EXPECT_NE(json::dump((*scan)["called"]).find(std::string("\"") + hook + "\""), std::string::npos) << hook;
}

TEST_F(GtkShellTest, AssetsAreServedWithTheirTypesAndMissingOnesFail) {
    start({spec("main")});
    EXPECT_EQ(js("main", "const r = await fetch('/lib.js'); return [r.status, r.headers.get('content-type')];"),
              R"([200,"text/javascript; charset=utf-8"])");
    EXPECT_EQ(js("main", "const r = await fetch('/missing.png'); return r.status;"), "404");
    // Same scheme but another host: the fetch is rejected outright and does not give a status as a
    // missing page does.
    EXPECT_EQ(js("main", "try { await fetch('korvale://elsewhere/index.html'); return 'served'; }"
                         "catch (e) { return 'refused'; }"),
              "\"refused\"");
}

TEST_F(GtkShellTest, PagesStayOnTheAppOriginAndOutsideAddressesGoToTheSystem) {
    start({spec("main")});
    // A link to another origin opens outside; the page stays.
    ASSERT_EQ(js("main", "document.getElementById('out').click(); return true;"), "true");
    ASSERT_TRUE(spin_until([&] { return launcher->opened().size() == 1; }));
    EXPECT_EQ(launcher->opened()[0], "https://example.com/help");
    // Scripted navigation away from the app's origin is dropped without opening
    // anything: the page stays, with its state.
    ASSERT_EQ(js("main", "window.stayed = 'yes'; return true;"), "true");
    // The list holds other schemes and also near misses of the app's own address: a host in
    // capitals and one with a port. Both count as foreign here.
    for (const char* away : {"https://example.com/away", "file:///etc/passwd", "about:blank", "about:srcdoc",
                             "korvale://LOCALHOST/index.html", "korvale://localhost:1/index.html", "data:text/html,x"}) {
        ASSERT_EQ(js("main", "location.href = " + json::dump(Json(away)) + "; return true;"), "true");
        // A fixed number of turns, since there is nothing to wait for when a navigation is
        // dropped; they give a wrongly allowed one the chance to happen.
        for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
        // The address alone would not show a reload of the same page. window.stayed was set by
        // script in this document and would be lost with it.
        EXPECT_EQ(js("main", "return [location.href, window.stayed];"), R"(["korvale://localhost/index.html","yes"])")
            << away;
    }
    // Still the one address from the link, so scripted navigation has opened nothing outside.
    EXPECT_EQ(launcher->opened().size(), 1u);
    // window.open from a click opens outside.
    GtkWidget* toplevel = nullptr;
    // The title is tested for null before it becomes a string, as a toplevel need not have one and
    // a std::string cannot be made from null.
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
        if (std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ? gtk_window_get_title(GTK_WINDOW(l->data)) : "") ==
            "Test main")
            toplevel = GTK_WIDGET(l->data);
    ASSERT_NE(toplevel, nullptr);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(toplevel); }));
    // A real click (XTest, through xdotool): window.open needs a user gesture.
    const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(toplevel)));
    const std::string click = "xdotool mousemove --window " + xid + " 300 200 click 1";
    ASSERT_TRUE(g_spawn_command_line_async(click.c_str(), nullptr));
    // The click runs in another process, so the test turns the loop until the launcher has the
    // second address.
    ASSERT_TRUE(spin_until([&] { return launcher->opened().size() == 2; }));
    EXPECT_EQ(launcher->opened()[1], "https://example.com/popup");
    EXPECT_EQ(js("main", "return location.href;"), "\"korvale://localhost/index.html\"");
}

// The splash's artwork covers the page from the window's first frame, and goes
// once the page has drawn its entrance (its animations that end).
TEST_F(GtkShellTest, SplashArtworkCoversThePageUntilItHasDrawnItsEntrance) {
    auto main = spec("main");
    // Setting the artwork is what makes this window a splash for the shell; the other tests leave
    // it unset.
    main.splash_artwork = SplashArtwork{"/logo.png", "Korvale", "Version 1.2.1", "Preparing...", "\u00a9 2031 Korvale."};
    // A green page whose entrance waits for the test; an endless animation does not hold the artwork.
    pages["/index.html"] = std::string(kPage).replace(
        std::string(kPage).find("</head>"), 7,
        "<style>@keyframes enter { from { opacity: 0 } } @keyframes spin { to { rotate: 1turn } }"
        "body { background: #00ff00; animation: enter 300ms paused; } #bar { animation: spin 1s infinite; }"
        "</style></head>");
    start({main});
    GtkWidget* toplevel = nullptr;
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
        if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)); t && std::string(t) == "Test main")
            toplevel = GTK_WIDGET(l->data);
    ASSERT_NE(toplevel, nullptr);
    // What the display shows at a point of the page's ground, below its links.
    auto shown = [&] {
        // Reads one pixel from the screen at (600, 460), near the lower right corner of the 640 by
        // 480 window. Near white there means the artwork and strong green the page; the wide
        // limits allow for small differences in colour. No picture gives "none", and the waiting
        // loops try again.
        GObjectPtr<GdkPixbuf> p(gdk_pixbuf_get_from_window(gtk_widget_get_window(toplevel), 600, 460, 1, 1));
        if (!p) return std::string("none");
        const guchar* px = gdk_pixbuf_get_pixels(p.get());
        if (px[0] > 200 && px[1] > 200 && px[2] > 200) return std::string("artwork");
        if (px[0] < 60 && px[1] > 200 && px[2] < 60) return std::string("page");
        return std::string("other");
    };
    // start() has already seen the page loaded, and yet the artwork is what shows.
    ASSERT_TRUE(spin_until([&] { return shown() == "artwork"; }));
    // The page has drawn frames (it is loaded and runs its animation frames), its entrance held.
    ASSERT_EQ(js("main", "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"),
              "true");
    // Works off everything that is pending, so that a shell which wrongly took the artwork away at
    // the first frames would have done it before the next check.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(shown(), "artwork") << "the page's entrance has not been drawn";
    // Starts the paused entrance. The bar's animation is running already, and playing it changes
    // nothing.
    ASSERT_EQ(js("main", "document.getAnimations().forEach(a => a.play()); return true;"), "true");
    ASSERT_TRUE(spin_until([&] { return shown() == "page"; }));
    // An animation that has ended and leaves no effect is not listed any more, and the body's list
    // does not include the bar's. Zero therefore means that the entrance was over when the artwork
    // went.
    EXPECT_EQ(js("main", "return document.body.getAnimations().length;"), "0") << "the entrance has ended";
}

TEST_F(GtkShellTest, ThePageClosesItsWindowAndInitScriptsRunInEveryPage) {
    auto main = spec("main");
    // Belongs to the specification of "main" alone, so the page of "other" serves as the
    // comparison.
    main.init_scripts.push_back("document.addEventListener('contextmenu', e => e.preventDefault(), {capture: true});");
    start({main, spec("other")});
    // The event is cancelable and dispatched by script, and handlers run before dispatchEvent
    // returns, so defaultPrevented tells at once whether the init script is in place.
    const std::string check = "const e = new MouseEvent('contextmenu', {cancelable: true, bubbles: true});"
                              "document.body.dispatchEvent(e); return e.defaultPrevented;";
    EXPECT_EQ(js("main", check), "true");
    EXPECT_EQ(js("other", check), "false");
    ASSERT_EQ(js("main", "window.before = true; setTimeout(() => location.reload(), 0); return true;"), "true");
    ASSERT_TRUE(reloaded("main"));
    // The reload made a new document without the old listeners, so the script must have been run
    // again for it.
    EXPECT_EQ(js("main", check), "true");
    ASSERT_EQ(js("other", "window.close(); return true;"), "true");
    // A window closed by its own page disappears from the shell on the loop, hence the wait. The
    // other window must stay.
    EXPECT_TRUE(spin_until([&] { return !shell->window("other"); }));
    EXPECT_TRUE(shell->window("main"));
}

TEST_F(GtkShellTest, WindowOperationsFromOtherThreadsRunOnTheLoop) {
    start({spec("main", false)});
    auto w = shell->window("main");
    // -1 stands for no answer yet, so the wait below can tell it from the answer 0.
    std::atomic<int> maximized{-1};
    // is_maximized() blocks the worker until the loop has answered, and the loop runs on this
    // thread. The test must therefore turn the loop first and join afterwards; the other way
    // round, each would wait for the other.
    std::thread worker([&] {
        (void)w->set_focus();  // focusing never shows a hidden window
        maximized = *w->is_maximized() ? 1 : 0;  // waits for the loop's answer
    });
    EXPECT_TRUE(spin_until([&] { return maximized != -1; }));
    worker.join();
    EXPECT_EQ(maximized, 0);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    // After the loop has carried out set_focus(), the page still reports itself hidden.
    EXPECT_EQ(js("main", "return document.visibilityState;"), "\"hidden\"");
    // Joined without turning the loop, so show() hands its work over and returns without waiting
    // for the result, unlike is_maximized(). The page becomes visible once the loop runs.
    std::thread([&] { (void)w->show(); }).join();
    EXPECT_TRUE(spin_until([&] { return js("main", "return document.visibilityState;") == "\"visible\""; }));
}

namespace {

// A window outside the page that offers one file for dragging.
struct DragSource {
    // Owned here: the constructor creates it and the destructor destroys it.
    GtkWidget* window = nullptr;
    std::string uri;

    // Places a window of 200 by 200 at the given screen position, with one child that can be
    // dragged as a copy with the first mouse button.
    DragSource(const std::string& path, int x, int y) {
        // The conversion escapes characters such as the blanks in the file name. It returns
        // allocated memory, which the small holder frees once the text is copied into `uri`.
        GCharPtrLike u(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        uri = u.get();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
        gtk_window_move(GTK_WINDOW(window), x, y);
        // An event box has a GDK window of its own and so receives the button presses a drag
        // starts with.
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), box);
        static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, kUris, 1, GDK_ACTION_COPY);
        // The handler gets `this`, so the object has to stay in its place and live as long as the
        // window, which its destructor sees to.
        g_signal_connect(box, "drag-data-get", G_CALLBACK(data_get), this);
        gtk_widget_show_all(window);
    }
    ~DragSource() { gtk_widget_destroy(window); }

    // GTK asks for the data when the target wants it, not when the drag starts. The list of
    // addresses ends with a null pointer, as gtk_selection_data_set_uris expects.
    static void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
        gchar* uris[] = {const_cast<gchar*>(static_cast<DragSource*>(self)->uri.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    }

    // Frees a string from GLib at the end of its scope with g_free, which has to match GLib's
    // allocation.
    struct GCharPtrLike {
        explicit GCharPtrLike(gchar* p) : p_(p) {}
        ~GCharPtrLike() { g_free(p_); }
        const char* get() const { return p_; }
        gchar* p_;
    };
};

}  // namespace

TEST_F(GtkShellTest, DroppedFilesReachThePageAsPathsAndNeverLoadIntoIt) {
    auto main = spec("main");
    main.center = false;  // at the top left of the screen
    start({main});
    // The blanks are deliberate: they are escaped in the dragged address and must be plain again
    // in the path the page gets. The process id keeps parallel runs apart.
    const std::string file = "/tmp/korvale drop test " + std::to_string(::getpid()) + ".jpg";
    { FILE* f = fopen(file.c_str(), "w"); fputs("x", f); fclose(f); }
    // The registrations are awaited one by one, so the page hears all four kinds of event before
    // the drag starts.
    ASSERT_EQ(js("main", R"JS(
        window.drops = [];
        for (const name of ['korvale://drag-enter', 'korvale://drag-over', 'korvale://drag-drop', 'korvale://drag-leave'])
          await window.__KORVALE_INTERNALS__.listen(name, e => window.drops.push([e.event, e.payload]));
        return true;)JS"),
              "true");
    // The page's window covers the screen up to about (640, 480) from the top left, so a source at
    // (1000, 600) does not lie over it.
    DragSource source(file, 1000, 600);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(source.window); }));
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    // Press on the source, move in steps onto the page, release there.
    ASSERT_TRUE(g_spawn_command_line_async(
        "xdotool mousemove 1100 700 sleep 0.2 mousedown 1 sleep 0.2 mousemove 1050 650 sleep 0.2 "
        "mousemove 800 400 sleep 0.2 mousemove 300 300 sleep 0.3 mousemove 310 305 sleep 0.3 mouseup 1",
        nullptr));
    ASSERT_TRUE(spin_until([&] {
        return js("main", "return window.drops.some(d => d[0] === 'korvale://drag-drop');") == "true";
    }));
    // The set keeps each kind once and in order of first appearance, so the number of "over"
    // events, which depends on timing, does not matter. The list also shows that no "leave" came.
    // The x of 310 is the last point the pointer moved to before the release.
    const auto summary = js("main", R"JS(
        const kinds = [...new Set(window.drops.map(d => d[0].slice('korvale://drag-'.length)))];
        const enter = window.drops.find(d => d[0] === 'korvale://drag-enter');
        const drop = window.drops.find(d => d[0] === 'korvale://drag-drop');
        return {kinds, enter: enter && enter[1].paths, drop: drop[1].paths, x: drop[1].position.x, page: location.href};)JS");
    const std::string expected_paths = json::dump(Json::array({file}));
    EXPECT_EQ(summary, R"({"kinds":["enter","over","drop"],"enter":)" + expected_paths + R"(,"drop":)" +
                           expected_paths + R"(,"x":310,"page":"korvale://localhost/index.html"})");
    // Gives a wrongly allowed navigation to the dropped file time to happen before the address is
    // checked once more.
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(js("main", "return location.href;"), "\"korvale://localhost/index.html\"");
    std::remove(file.c_str());
}

TEST_F(GtkShellTest, DragsInsideThePageStayThePages) {
    // The positions match the pointer's path below: the press at (70, 70) is inside the source,
    // which covers 20 to 120, and the release at (405, 305) is inside the target, which covers 300
    // to 500 across and 200 to 400 down. Cancelling dragover is what makes an element accept a
    // drop in HTML.
    pages["/index.html"] = R"HTML(<!doctype html><html><head><script type="module" src="/app.js"></script></head>
<body style="margin:0">
<div id="from" draggable="true" style="position:absolute;left:20px;top:20px;width:100px;height:100px;background:#888">drag</div>
<div id="to" style="position:absolute;left:300px;top:200px;width:200px;height:200px;background:#ccc">drop</div>
<script>
  window.inPage = [];
  from.addEventListener('dragstart', e => e.dataTransfer.setData('text/plain', 'card-7'));
  to.addEventListener('dragover', e => e.preventDefault());
  to.addEventListener('drop', e => { e.preventDefault(); window.inPage.push(e.dataTransfer.getData('text/plain')); });
</script></body></html>)HTML";
    auto main = spec("main");
    // The gesture uses screen coordinates, which equal page coordinates only with the window at
    // the top left.
    main.center = false;
    start({main});
    // Counts drops reported by the shell. The counter must stay at zero while the page's own
    // handler receives the text.
    ASSERT_EQ(js("main", "window.shellDrops = 0; await window.__KORVALE_INTERNALS__.listen('korvale://drag-drop',"
                         " () => window.shellDrops++); return true;"),
              "true");
    // A drag is a timed gesture: on a loaded machine the engine can miss its start, so
    // it is made again (up to three times) until the page has seen one drop.
    bool dropped = false;
    for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
        ASSERT_TRUE(g_spawn_command_line_async(
            "xdotool mousemove 70 70 sleep 0.2 mousedown 1 sleep 0.2 mousemove 90 90 sleep 0.2 mousemove 200 200 "
            "sleep 0.2 mousemove 400 300 sleep 0.3 mousemove 405 305 sleep 0.3 mouseup 1",
            nullptr));
        // Each try has 10 seconds. The loop stops at the first drop seen, so a gesture that worked
        // is not repeated and the list below holds a single entry.
        dropped = spin_until([&] { return js("main", "return window.inPage.length > 0;") == "true"; }, 10s);
    }
    EXPECT_EQ(js("main", "return window.inPage;"), R"(["card-7"])");
    EXPECT_EQ(js("main", "return window.shellDrops;"), "0");
}

namespace {

// Looks through the toplevels for a visible file dialog and returns null when there is none. The
// list is freed here, but the windows in it are not the caller's to release.
GtkFileChooser* open_file_dialog() {
    GtkFileChooser* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER(l->data);
    g_list_free(all);
    return found;
}

// Asks the filter about a bare name, with no file behind it. `contains` tells GTK which fields of
// the structure are filled in.
bool filter_takes(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

}  // namespace

TEST_F(GtkShellTest, FileDialogsFilterByExtensionInAnyCaseAndWaitForTheOperator) {
    start({spec("main")});
    auto dialogs = make_gtk_dialogs(shell);
    const std::string dir = "/tmp/korvale-dialog-" + std::to_string(::getpid());
    // The folder has to exist before the dialog is asked to select a file in it, and mode 0700
    // keeps it to the current user.
    g_mkdir_with_parents(dir.c_str(), 0700);
    for (const char* name : {"/a.JPG", "/b.png"}) {
        FILE* f = fopen((dir + name).c_str(), "w");
        fputs("x", f);
        fclose(f);
    }
    // The dialog runs on the loop while a worker waits for it, twice: chosen, then cancelled.
    using Answer = Result<std::optional<std::vector<std::filesystem::path>>>;
    std::mutex answers;  // the worker writes the answers, the loop below reads them
    std::optional<Answer> first_answer, second_answer;
    std::atomic<bool> worker_done{false};
    // Takes the lock for the look alone, so the loop does not hold it while the worker wants to
    // store an answer.
    auto answered = [&](const std::optional<Answer>& a) {
        std::lock_guard lock(answers);
        return a.has_value();
    };
    // open_files() blocks until the dialog is answered, and the dialog needs the loop, which the
    // test's thread turns. The braces pass the title, the named filters with their extensions, and
    // whether several files may be chosen.
    std::thread worker([&] {
        auto a = dialogs->open_files({"Select Photos", {{"Images", {"jpg", "png"}}}, true});
        {
            std::lock_guard lock(answers);
            first_answer = std::move(a);
        }
        auto b = dialogs->open_files({"", {{"ICC Profile", {"icc", "icm"}}}, false});
        {
            std::lock_guard lock(answers);
            second_answer = std::move(b);
        }
        worker_done = true;
    });
    // A failed check leaves no worker waiting on a dialog: what is still open is cancelled.
    struct AtExit {
        std::function<void()> run;
        ~AtExit() { run(); }
    } cancel_the_rest{[&] {
        // Runs at the end of the scope, also after a failed ASSERT. It is declared after `worker`
        // and so destroyed before it: the thread is joined by then, as a std::thread that is still
        // joinable would end the program. On the normal path the worker has already been joined
        // and nothing is left to cancel.
        spin_until([&] {
            if (GtkFileChooser* open = open_file_dialog()) gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_CANCEL);
            return worker_done.load();
        });
        if (worker.joinable()) worker.join();
    }};
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = open_file_dialog()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Select Photos");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    // The list is new and freed here; the filter taken from it still belongs to the chooser and
    // lives as long as that does.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    auto* images = GTK_FILE_FILTER(filters->data);
    g_slist_free(filters);
    EXPECT_STREQ(gtk_file_filter_get_name(images), "Images");
    for (const char* yes : {"a.jpg", "a.JPG", "b.Png"}) EXPECT_TRUE(filter_takes(images, yes)) << yes;
    // The extension must match as a whole: "jpeg" is not "jpg", and the bare name "jpg" has no
    // extension at all.
    for (const char* no : {"a.jpeg", "a.txt", "jpg"}) EXPECT_FALSE(filter_takes(images, no)) << no;
    EXPECT_FALSE(answered(first_answer));  // the worker is still waiting

    // The operator picks a file and accepts; the chooser loads the folder first.
    const std::string picked = dir + "/a.JPG";
    ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, picked.c_str()));
    // Selecting returns before the folder is loaded, and accepting too soon would answer without
    // the file. The loop is turned until the chooser itself names the picked path; g_autofree
    // releases each answer.
    ASSERT_TRUE(spin_until([&] {
        g_autofree char* now = gtk_file_chooser_get_filename(chooser);
        return now && picked == now;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return answered(first_answer); }));
    std::optional<Answer> first;
    {
        std::lock_guard lock(answers);
        // Copied under the lock, so the checks below need no lock while the worker is busy with
        // its second dialog.
        first = first_answer;
    }
    // Three layers to open in order: the optional that says an answer has arrived, the Result that
    // says it did not fail, and the inner optional that is empty when the operator cancelled. The
    // third star then reaches the paths.
    ASSERT_TRUE(*first);
    ASSERT_TRUE(**first);
    auto paths = ***first;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{dir + "/a.JPG"}));

    GtkFileChooser* icc = nullptr;
    // The first dialog may still be among the toplevels, so a different pointer is asked for.
    ASSERT_TRUE(spin_until([&] { return (icc = open_file_dialog()) != nullptr && icc != chooser; }));
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(icc));
    gtk_dialog_response(GTK_DIALOG(icc), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answered(second_answer); }));
    // With the worker joined, second_answer can be read below without the lock. The join cannot
    // hang: after its second answer the worker has no dialog left to wait for.
    worker.join();
    ASSERT_TRUE(*second_answer);
    EXPECT_FALSE(**second_answer);  // cancelled: nothing chosen
    // Asked on the loop itself, a dialog refuses instead of blocking the loop.
    EXPECT_FALSE(dialogs->open_files({}));
    std::filesystem::remove_all(dir);
}
