// A window of the shell: a GtkWindow holding one WebKitWebView.
#include <future>

#include "common/log.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

// Builds a top-level GTK window around a web view, keeps the view on the app's own pages and
// carries window operations from other threads to the event loop. build() makes the widgets,
// installs scripts and connects signals before it starts the first load; from then on GTK and
// WebKit enter through WindowCallbacks, which gets the instance as a plain pointer. Window changes
// go through on_loop(), which runs them at once on the loop thread and posts them from elsewhere.
// alive_ divides usable from destroyed: on_destroyed() clears it together with the widget pointers
// and the state kept for the current document.
const char* const kClosedText = "the window has been closed";

bool is_external_scheme(std::string_view uri) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
        if (uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
            return true;
    return false;
}

}  // namespace

// Signal trampolines: `data` is the GtkWindowImpl, alive while its widgets are.
struct WindowCallbacks {
    static void destroyed(GtkWidget*, gpointer data) { static_cast<GtkWindowImpl*>(data)->on_destroyed(); }

    // A configure event also arrives when the window merely moves, so the size is compared with
    // the last one seen before anything is emitted. GTK reports logical pixels and the event
    // carries device pixels: 800x600 at scale factor 2 is sent as 1600x1200.
    static gboolean configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
        auto* w = static_cast<GtkWindowImpl*>(data);
        if (event->width != w->last_width_ || event->height != w->last_height_) {
            w->last_width_ = event->width;
            w->last_height_ = event->height;
            const int scale = gtk_widget_get_scale_factor(widget);
            w->emit_own(kResizedEvent, Json{{"width", event->width * scale}, {"height", event->height * scale}});
        }
        // FALSE lets GTK's own handler run too, which it needs to lay out the window's child at
        // the new size.
        return FALSE;
    }

    // Remembers the press that start_drag() later hands to the window manager. A double click also
    // produces GDK_2BUTTON_PRESS, which the type test leaves out, and FALSE lets the page receive
    // the press as usual.
    static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* w = static_cast<GtkWindowImpl*>(data);
        if (event->type == GDK_BUTTON_PRESS) w->last_press_ = {event->button, event->x_root, event->y_root, event->time};
        return FALSE;
    }

    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
        static_cast<GtkWindowImpl*>(data)->handle_message(value, reply);
        // TRUE tells WebKit that the message is taken, which is what allows the reply to be given
        // after this handler has returned.
        return TRUE;
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
        auto* w = static_cast<GtkWindowImpl*>(data);
        // The cast below is valid for these two decision types. For a response decision FALSE
        // leaves the choice to WebKit.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A request without an address becomes an empty string, which matches none of the external
        // schemes and so opens nothing outside.
        const std::string uri = raw ? raw : "";
        // Only the app's own pages load. The engine does not say which frame a
        // navigation is for, so about:blank and about:srcdoc, which would
        // replace the top-level page as well, are dropped in every frame.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        const bool by_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        webkit_policy_decision_ignore(decision);
        // A clicked link or a request for a new window may open outside. A script that sets the
        // location to an https: address is neither, so its navigation is ignored and nothing is
        // launched.
        w->navigation_to_outside(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || by_link);
        return TRUE;
    }

    // Returning null means that no second web view is created; the address goes to the launcher
    // instead, if its scheme is an external one.
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        static_cast<GtkWindowImpl*>(data)->navigation_to_outside(raw ? raw : "", true);
        return nullptr;
    }

    // The page asked to be closed. close() posts the work, so the view is not torn down while it
    // is still emitting this signal.
    static void close_request(WebKitWebView*, gpointer data) { (void)static_cast<GtkWindowImpl*>(data)->close(); }

    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new document starts without listeners, and the bytes kept for the old one go.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* w = static_cast<GtkWindowImpl*>(data);
        w->listeners_.clear();
        w->transfers_.clear();
        w->uploads_.clear();
        // Gives the new document its own number, so a value of document_ taken before the load no
        // longer matches.
        ++w->document_;
    }

    // TRUE suppresses WebKit's context menu and FALSE lets it appear.
    static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        // Without developer tools there is no native menu to offer.
        return static_cast<GtkWindowImpl*>(data)->shell_->options().developer_tools ? FALSE : TRUE;
    }
};

GtkWindowImpl::GtkWindowImpl(GtkShellImpl* shell, WindowSpec spec) : shell_(shell), spec_(std::move(spec)) {}

// on_destroyed() normally releases the target list and leaves null behind. This covers an object
// that goes away without having passed through there, and the test is needed because GTK does not
// accept a null list.
GtkWindowImpl::~GtkWindowImpl() {
    if (uri_targets_) gtk_target_list_unref(uri_targets_);
}

// The order matters: scripts and signal handlers have to be in place before the load starts, or
// the first document would miss the bridge. alive_ is set before the window is shown, so
// operations that check it work from then on.
Status GtkWindowImpl::build(WebKitWebContext* context) {
    const auto& options = shell_->options();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = gtk_window();
    gtk_window_set_title(win, spec_.title.c_str());
    gtk_window_set_decorated(win, spec_.decorations);
    gtk_window_set_keep_above(win, spec_.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, spec_.skip_taskbar);
    gtk_window_set_deletable(win, spec_.closable);
    gtk_window_set_position(win, spec_.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_focus_on_map(win, spec_.focus);
    gtk_window_set_resizable(win, spec_.resizable);
    gtk_window_set_default_size(win, spec_.width, spec_.height);
    // These tests ask whether a limit was given, not whether it is nonzero. With a minimum width
    // of 400 alone, the minimum becomes 400x0; with a maximum width of 900 alone, the maximum
    // height becomes G_MAXSHORT, 32767.
    if (spec_.min_width || spec_.min_height || spec_.max_width || spec_.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        if (spec_.min_width || spec_.min_height) {
            geometry.min_width = spec_.min_width.value_or(0);
            geometry.min_height = spec_.min_height.value_or(0);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (spec_.max_width || spec_.max_height) {
            geometry.max_width = spec_.max_width.value_or(G_MAXSHORT);
            geometry.max_height = spec_.max_height.value_or(G_MAXSHORT);
            hints |= GDK_HINT_MAX_SIZE;
        }
        // The hint bits tell GTK which fields to read. Without them the zeros of an unset maximum
        // would count as a limit.
        gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (spec_.maximized) gtk_window_maximize(win);
    if (spec_.fullscreen) gtk_window_fullscreen(win);

    content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    // These properties can be set during construction and not afterwards, hence g_object_new()
    // with the property list. The view takes its own reference to the content manager.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_.get(), "is-controlled-by-automation", options.automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings, options.user_agent.c_str());
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A GTK window that cannot be resized shrinks to what its child requests and disregards the
    // default size, so the view has to request the full size itself.
    if (!spec_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), spec_.width, spec_.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    if (spec_.splash_artwork) {
        const auto logo = options.assets ? options.assets(spec_.splash_artwork->logo) : std::nullopt;
        add_splash_artwork(view_, *spec_.splash_artwork, logo, spec_.width, spec_.height);
    }

    install_scripts();
    connect_signals();
    alive_ = true;

    // Leading slashes are stripped and one is put back below, so "index.html", "/index.html" and
    // "//index.html" load the same address. An empty page loads the root.
    std::string page = spec_.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    std::string uri = kAppOrigin;
    uri += '/';
    uri += page;
    webkit_web_view_load_uri(view_, uri.c_str());

    // Presenting a window asks for activation, so a window that should not take the focus is
    // merely shown, with the focus-on-map setting from above in effect.
    if (spec_.visible) {
        if (spec_.focus)
            gtk_window_present(win);
        else
            gtk_widget_show(window_);
    } else {
        gtk_widget_realize(window_);  // exists, unmapped
    }
    return {};
}

// Scripts run in the order added, so the bridge is there when the window's init scripts start, and
// these run before the page's own. They go into the top frame and are limited to addresses
// matching the allow list, which must end with a null.
void GtkWindowImpl::install_scripts() {
    const char* const allow[] = {"korvale://localhost/*", nullptr};
    auto add = [&](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_.get(), script);
        webkit_user_script_unref(script);
    };
    add(bridge_script(shell_->invoke_key(), spec_.label));
    for (const auto& s : spec_.init_scripts) add(s);
    // The name has to match the detail in connect_signals() and the one unregistered in
    // on_destroyed(). No page is loaded yet, so no message can arrive before the receiver is
    // connected.
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "korvale", nullptr);
}

void GtkWindowImpl::connect_signals() {
    g_signal_connect(window_, "destroy", G_CALLBACK(WindowCallbacks::destroyed), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(WindowCallbacks::configure), this);
    g_signal_connect(content_.get(), "script-message-with-reply-received::korvale",
                     G_CALLBACK(WindowCallbacks::message), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowCallbacks::decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(WindowCallbacks::create), this);
    g_signal_connect(view_, "close", G_CALLBACK(WindowCallbacks::close_request), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(WindowCallbacks::load_changed), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(WindowCallbacks::context_menu), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(WindowCallbacks::button_press), this);
    connect_drag_signals();
}

// alive_ falls first, so code reached during the cleanup sees a closed window. Telling the shell
// stays last, because no member may be touched once the object's last owner could be gone.
void GtkWindowImpl::on_destroyed() {
    alive_ = false;
    // A pending source would otherwise fire for a window that no longer exists.
    if (drag_.leave_source) g_source_remove(std::exchange(drag_.leave_source, 0));
    // GObjects are released here, on the main thread: the last owner of this
    // object may be a worker thread.
    if (content_) {
        // The view may still hold the content manager after our reference is dropped, so the
        // handlers that carry this pointer are cut first.
        g_signal_handlers_disconnect_by_data(content_.get(), this);
        webkit_user_content_manager_unregister_script_message_handler(content_.get(), "korvale");
        content_.reset();
    }
    if (uri_targets_) gtk_target_list_unref(std::exchange(uri_targets_, nullptr));
    listeners_.clear();
    transfers_.clear();
    uploads_.clear();
    view_ = nullptr;
    window_ = nullptr;
    shell_->window_destroyed(spec_.label);  // may drop the last owner of this object elsewhere
}

// Gives an empty string both after the window is destroyed and while the view has no address yet.
std::string GtkWindowImpl::page_url() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void GtkWindowImpl::navigation_to_outside(const std::string& uri, bool open_outside) {
    if (!open_outside || !is_external_scheme(uri)) return;
    const auto& launcher = shell_->options().launcher;
    if (!launcher) return;
    if (auto s = launcher->open_url(uri); !s) log::err("Failed to open URL: " + s.error());
}

// Works from the last recorded press and does nothing unless that was the primary button. The
// window manager takes over the pointer from that press, so it needs its position and time rather
// than the current ones.
void GtkWindowImpl::start_drag() {
    if (last_press_.button != 1) return;
    gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(last_press_.button),
                               static_cast<gint>(last_press_.x_root), static_cast<gint>(last_press_.y_root),
                               last_press_.time);
}

// On the loop thread f runs before the return, so a closed window is reported as an error. From
// another thread success means that f was posted, not that it has run.
template <class F>
Status GtkWindowImpl::on_loop(F f) {
    if (shell_->is_event_loop_thread()) {
        if (!alive()) return err(kClosedText);
        f(*this);
        return {};
    }
    // The task shares ownership of the object until it has run. The window may be destroyed in
    // between, so alive() is asked again inside the task.
    auto self = shared_from_this();
    shell_->post([self, f = std::move(f)]() mutable {
        if (self->alive()) f(*self);
    });
    return {};
}

Status GtkWindowImpl::show() {
    return on_loop([](GtkWindowImpl& w) { gtk_widget_show(w.window_); });
}

Status GtkWindowImpl::hide() {
    return on_loop([](GtkWindowImpl& w) { gtk_widget_hide(w.window_); });
}

Status GtkWindowImpl::set_focus() {
    // Focusing never shows a hidden window.
    return on_loop([](GtkWindowImpl& w) {
        // Presenting would also show a hidden window, hence the visibility test.
        if (gtk_widget_get_visible(w.window_)) gtk_window_present_with_time(w.gtk_window(), GDK_CURRENT_TIME);
    });
}

Status GtkWindowImpl::minimize() {
    return on_loop([](GtkWindowImpl& w) { gtk_window_iconify(w.gtk_window()); });
}

Status GtkWindowImpl::unminimize() {
    return on_loop([](GtkWindowImpl& w) { gtk_window_deiconify(w.gtk_window()); });
}

Status GtkWindowImpl::maximize() {
    return on_loop([](GtkWindowImpl& w) { gtk_window_maximize(w.gtk_window()); });
}

Status GtkWindowImpl::unmaximize() {
    return on_loop([](GtkWindowImpl& w) { gtk_window_unmaximize(w.gtk_window()); });
}

// Blocks the calling thread until the loop has answered. On the loop thread the answer is read
// directly, because waiting there would hold up the very thread that has to run the task.
Result<bool> GtkWindowImpl::is_maximized() {
    if (shell_->is_event_loop_thread()) {
        if (!alive()) return err(kClosedText);
        return static_cast<bool>(gtk_window_is_maximized(gtk_window()));
    }
    auto self = shared_from_this();
    auto answer = std::make_shared<std::promise<Result<bool>>>();
    auto future = answer->get_future();
    shell_->post([self, answer] {
        // Both branches set a value, since the waiting caller has no other way to get a result.
        if (!self->alive())
            answer->set_value(err(kClosedText));
        else
            answer->set_value(static_cast<bool>(gtk_window_is_maximized(self->gtk_window())));
    });
    return future.get();
}

Status GtkWindowImpl::set_decorations(bool decorations) {
    return on_loop([decorations](GtkWindowImpl& w) { gtk_window_set_decorated(w.gtk_window(), decorations); });
}

// Posted even from the loop thread, so a signal or message handler that calls this returns before
// the closing begins. A second request that runs after the window is destroyed does nothing.
Status GtkWindowImpl::close() {
    if (shell_->is_event_loop_thread() && !alive()) return err(kClosedText);
    auto self = shared_from_this();
    shell_->post([self] {
        if (self->alive()) gtk_window_close(self->gtk_window());
    });
    return {};
}

// The script is copied into the task because the caller's string may be gone when it runs. No
// completion callback is passed, so neither the script's value nor an exception it throws gets
// back to the caller.
Status GtkWindowImpl::eval(const std::string& script) {
    return on_loop([script](GtkWindowImpl& w) {
        webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace korvale::platform::gtk
