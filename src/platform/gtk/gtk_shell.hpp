// The desktop shell on GTK 3 and WebKitGTK: one window with one web view per
// window definition, the event loop on the main thread, the app's assets under
// korvale://localhost/, and the page bridge (see docs/bridge.md).
//
// Thread rule: construct, init(), create_windows() and run() on the main
// thread; the Shell and Window methods follow platform/shell.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/dialogs.hpp"
#include "platform/launcher.hpp"
#include "platform/shell.hpp"
#include "platform/window_spec.hpp"

namespace korvale::platform::gtk {

inline constexpr const char* kAppScheme = "korvale";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kAppOrigin = "korvale://localhost";

// Events the shell sends to a window's page by itself.
inline constexpr const char* kResizedEvent = "korvale://resize";
inline constexpr const char* kDragEnterEvent = "korvale://drag-enter";
inline constexpr const char* kDragOverEvent = "korvale://drag-over";
inline constexpr const char* kDragDropEvent = "korvale://drag-drop";
inline constexpr const char* kDragLeaveEvent = "korvale://drag-leave";

// A file of the app's assets as the scheme answers it.
struct Asset {
    std::string bytes;
    std::string mime;  // "text/html"
    bool text = false; // sent with "; charset=utf-8"
};

// A command call from a page, after the key and origin checks and admission.
struct IpcRequest {
    std::string cmd;
    Json args = Json::object();
    bool bytes_payload = false;
    std::string window;  // label of the calling web view's window
    // Answers the call once, from any thread: ok with the value's JSON text,
    // or not ok with the JSON string of the error text.
    std::function<void(bool ok, std::string json_text)> reply;
};

// Who makes a call, for the permission check.
struct Caller {
    std::string_view call;
    std::string_view window;
    std::string_view webview;
    bool local = true;     // a page of the app's own origin
    std::string_view url;  // the page's address
};

struct GtkShellOptions {
    std::vector<WindowSpec> windows;
    std::string user_agent;
    // Web-view data (local storage) and cache; empty: nothing is kept.
    std::filesystem::path data_dir, cache_dir;
    // The asset for a request path such as "/index.html" (with the fallbacks applied).
    std::function<std::optional<Asset>(std::string_view path)> assets;
    // Permission check: the refusal text, or nothing when the call is admitted.
    std::function<std::optional<std::string>(const Caller&)> admit;
    // Application commands and the plug-in commands the shell does not answer itself.
    std::function<void(IpcRequest)> invoke;
    // Opens other-origin links and window.open addresses.
    std::shared_ptr<Launcher> launcher;
    // Default window icon: straight RGBA rows, icon_size x icon_size.
    std::span<const unsigned char> icon_rgba;
    int icon_size = 0;
    // Lets WebKit's WebDriver control the web views (tests only).
    bool automation = false;
    bool developer_tools = false;
};

class GtkShell;

// Creates the shell; touches no GTK until init().
std::shared_ptr<GtkShell> make_gtk_shell(GtkShellOptions options);

class GtkShell : public Shell {
public:
    ~GtkShell() override = default;
    // The configuration; change it only before init().
    virtual GtkShellOptions& options() = 0;
    // Connects to the display. An error when there is none.
    virtual Status init() = 0;
    // Creates the configured windows in order.
    virtual Status create_windows() = 0;
    // Runs the event loop until the last window has been destroyed; the exit code.
    virtual int run() = 0;
    // Sends an event to the listeners of one window's page.
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    // Runs an async function body in a window's page; done gets the JSON text of
    // its result or the text of what it threw. Main thread.
    virtual void call_script(std::string_view label, const std::string& body,
                             std::function<void(Result<std::string>)> done) = 0;
    virtual std::string invoke_key() const = 0;
};

// File dialogs shown by this shell; the calling thread (never the event loop)
// waits until the dialog closes.
std::shared_ptr<Dialogs> make_gtk_dialogs(const std::shared_ptr<GtkShell>& shell);

}  // namespace korvale::platform::gtk
