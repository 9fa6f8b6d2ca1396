// Internal types of the GTK shell, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace korvale::platform::gtk {

class GtkShellImpl;

// One window and its web view. Built, used and destroyed on the main thread;
// other threads reach it through the Window methods, which post themselves.
class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
public:
    GtkWindowImpl(GtkShellImpl* shell, WindowSpec spec);
    ~GtkWindowImpl() override;

    Status build(WebKitWebContext* context);

    const std::string& label() const override { return spec_.label; }
    Status show() override;
    Status hide() override;
    Status set_focus() override;
    Status minimize() override;
    Status unminimize() override;
    Status maximize() override;
    Status unmaximize() override;
    Result<bool> is_maximized() override;
    Status set_decorations(bool decorations) override;
    Status close() override;
    Status eval(const std::string& script) override;

    // Main thread only from here on.
    bool alive() const { return alive_.load(); }
    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    bool listens_to(const std::string& event) const;
    void deliver_event(const std::string& event, const std::string& payload_json);
    // The address of the page shown now.
    std::string page_url() const;
    // Bytes a command answered for this view's page, kept for one fetch of the
    // returned path (gtk_scheme.cpp). A new document drops them, and so does a
    // third one waiting.
    std::string add_transfer(std::string bytes);
    std::optional<std::string> take_transfer(std::string_view token);
    // The size of the kept bytes, which stay kept.
    std::optional<size_t> transfer_size(std::string_view token) const;
    // Bytes this view's page posted (gtk_scheme.cpp), kept for one bridge message
    // that names the returned token. A new document drops them, and so does a
    // third one waiting.
    std::string add_upload(std::string bytes);
    // Counts the documents this view has committed.
    uint64_t document() const { return document_; }
    std::optional<std::string> take_upload(std::string_view token);
    // Bodies this view's pages are posting that are being read (gtk_scheme.cpp counts them).
    size_t& uploads_reading() { return uploads_reading_; }
    // Bytes posted in this view, kept and not yet used.
    size_t kept_upload_bytes() const;

private:
    template <class F>
    Status on_loop(F f);
    void on_destroyed();
    void install_scripts();
    void connect_signals();
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void answer_shell_plugin(const std::string& cmd, const Json& args,
                             const std::function<void(bool, std::string)>& reply);
    void start_drag();
    void emit_own(const char* event, const Json& payload);
    void navigation_to_outside(const std::string& uri, bool open_outside);
    // Drag and drop of files from outside the page (gtk_drops.cpp).
    void connect_drag_signals();
    gboolean drag_motion(GdkDragContext* context, gint x, gint y, guint time);
    void drag_leave(GdkDragContext* context, guint time);
    gboolean drag_drop(GdkDragContext* context, gint x, gint y, guint time);
    void drag_data_received(GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                            guint time);

    GtkShellImpl* shell_;
    WindowSpec spec_;
    GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_;
    std::atomic<bool> alive_{false};
    std::map<std::string, std::set<uint64_t>> listeners_;  // event -> listener ids
    std::deque<std::pair<std::string, std::string>> transfers_;  // token, bytes; oldest first
    std::deque<std::pair<std::string, std::string>> uploads_;    // token, bytes; oldest first
    size_t uploads_reading_ = 0;
    uint64_t next_listener_ = 1;
    uint64_t document_ = 0;
    struct Press {
        guint button = 0;
        gdouble x_root = 0, y_root = 0;
        guint32 time = 0;
    } last_press_;
    int last_width_ = -1, last_height_ = -1;
    struct FileDrag {
        bool active = false;    // a file drag is over the page
        bool entered = false;   // the enter event has been sent
        bool dropping = false;
        int requests = 0;       // data requests not yet answered
        gint x = 0, y = 0;
        guint leave_source = 0;
    } drag_;
    GtkTargetList* uri_targets_ = nullptr;
    std::vector<gulong> webkit_drag_handlers_;
    bool forwarding_drag_ = false;
    // Runs `emit` (a drag signal emitted again on the view) with WebKit's own drag handlers unblocked.
    template <class Emit>
    void forward_drag(Emit&& emit) {
        for (gulong h : webkit_drag_handlers_) g_signal_handler_unblock(view_, h);
        forwarding_drag_ = true;
        emit();
        forwarding_drag_ = false;
        for (gulong h : webkit_drag_handlers_) g_signal_handler_block(view_, h);
    }

    friend class GtkShellImpl;
    friend struct WindowCallbacks;
    friend struct DragCallbacks;
};

class GtkShellImpl final : public GtkShell, public std::enable_shared_from_this<GtkShellImpl> {
public:
    explicit GtkShellImpl(GtkShellOptions options);
    ~GtkShellImpl() override;

    Status init() override;
    Status create_windows() override;
    int run() override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void call_script(std::string_view label, const std::string& body,
                     std::function<void(Result<std::string>)> done) override;
    std::string invoke_key() const override { return key_; }

    std::shared_ptr<Window> window(std::string_view label) override;
    void emit(std::string_view event, const Json& payload) override;
    void post(std::function<void()> fn) override;
    bool is_event_loop_thread() const override { return std::this_thread::get_id() == main_thread_; }

    GtkShellOptions& options() override { return options_; }
    const GtkShellOptions& options() const { return options_; }
    std::shared_ptr<GtkWindowImpl> find(std::string_view label);
    std::shared_ptr<GtkWindowImpl> find(WebKitWebView* view);
    void window_destroyed(const std::string& label);
    // The web view that WebDriver asked for.
    WebKitWebView* automation_view();

private:
    void setup_context();

    GtkShellOptions options_;
    std::string key_;
    std::thread::id main_thread_;
    bool initialised_ = false;
    GObjectPtr<WebKitWebContext> context_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
    bool quit_ = false;
};

// The page script that gives a top-level page of the app its bridge.
std::string bridge_script(const std::string& key, const std::string& label);
// A JSON string literal, usable as a JavaScript expression.
std::string js_string(std::string_view text);
// Where a page fetches the bytes that `add_transfer` keeps: this prefix, then the token.
inline constexpr std::string_view kTransferPath = "/.transfer/";
// Where a page posts bytes for a command (add_upload), with the invoke key in this header.
inline constexpr std::string_view kUploadPath = "/.upload";
inline constexpr char kUploadKeyHeader[] = "X-Korvale-Key";
// True for an address of the app's own origin.
bool is_app_origin(std::string_view uri);
// Draws the splash's artwork over the view until its page has drawn itself
// (gtk_splash.cpp), prepared in advance at the view's expected size.
void add_splash_artwork(WebKitWebView* view, const SplashArtwork& artwork, const std::optional<Asset>& logo, int width,
                        int height);
// Serves the app's assets under the app's scheme.
void register_app_scheme(WebKitWebContext* context, GtkShellImpl* shell);

}  // namespace korvale::platform::gtk
