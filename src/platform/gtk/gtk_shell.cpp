/*
 * Owns the GTK main loop, the shared WebKit context and the table of windows by label. Control
 * runs from init(), which opens the display and prepares the context, through create_windows(),
 * which needs both, to run(), which blocks until window_destroyed() removes the last entry. The
 * window table is shared between threads under mutex_, and the functions here release that lock
 * before they build a window, deliver an event or run a script. Work from other threads reaches
 * the page through one process-wide job queue that the main loop drains.
 */
#include <deque>

#include "common/log.hpp"
#include "common/random.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

// 16 random bytes as 20 characters of the Z85 alphabet (no quote or backslash).
std::string make_invoke_key() {
    static const char kAlphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    std::string key;
    // Each 4 bytes form one big-endian number written as five base-85 digits, enough because 85^5
    // exceeds 2^32. Digits are filled from the right, so small values keep leading zeros: 86 gives
    // remainder 1, then 1, then zeros, hence "00011".
    for (size_t i = 0; i < sizeof(bytes); i += 4) {
        uint32_t v = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) | (uint32_t(bytes[i + 2]) << 8) |
                     uint32_t(bytes[i + 3]);
        char group[5];
        for (int k = 4; k >= 0; --k) {
            group[k] = kAlphabet[v % 85];
            v /= 85;
        }
        key.append(group, 5);
    }
    return key;
}

// Jobs posted from any thread, run in order on the main loop.
struct JobQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    // True while an idle callback is pending that has not yet taken its batch; guarded by mutex,
    // like jobs.
    bool scheduled = false;

    static gboolean drain(gpointer data) {
        auto* q = static_cast<JobQueue*>(data);
        std::deque<std::function<void()>> batch;
        {
            // Taking the whole batch and clearing the flag under one lock means a concurrent push
            // either lands in this batch or schedules another drain. The jobs then run unlocked,
            // so a job may itself call push() without deadlock; what it adds waits for the next
            // drain.
            std::lock_guard lock(q->mutex);
            batch.swap(q->jobs);
            q->scheduled = false;
        }
        for (auto& job : batch) job();
        return G_SOURCE_REMOVE;
    }

    void push(std::function<void()> fn) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(fn));
            // Only the push that finds no drain pending schedules one: three quick pushes add
            // three jobs but a single idle source.
            if (!scheduled) scheduled = schedule = true;
        }
        // Default priority ranks these jobs with ordinary events, where the usual idle priority
        // would make them wait behind redraws.
        if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &JobQueue::drain, this, nullptr);
    }
};

JobQueue& job_queue() {
    // Never deleted, so the pointer held by a pending idle source stays valid even during static
    // destruction.
    static JobQueue* q = new JobQueue;  // lives as long as the process
    return *q;
}

}  // namespace

std::shared_ptr<GtkShell> make_gtk_shell(GtkShellOptions options) {
    return std::make_shared<GtkShellImpl>(std::move(options));
}

// The constructing thread is recorded as the main thread, and the key is generated once and kept
// for this shell.
GtkShellImpl::GtkShellImpl(GtkShellOptions options)
    : options_(std::move(options)), key_(make_invoke_key()), main_thread_(std::this_thread::get_id()) {}

GtkShellImpl::~GtkShellImpl() = default;

Status GtkShellImpl::init() {
    // A repeated call succeeds without doing anything. After a failed display check the flag is
    // still false, so init() can be tried again.
    if (initialised_) return {};
    if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display (is DISPLAY set?)");
    initialised_ = true;
    // Pixels of the wrong length are skipped without an error, since the pixbuf would read by the
    // stated size: an icon_size of 32 needs exactly 32 * 32 * 4 = 4096 bytes.
    if (!options_.icon_rgba.empty() && options_.icon_size > 0 &&
        options_.icon_rgba.size() == size_t(options_.icon_size) * options_.icon_size * 4) {
        // Wraps the pixels without copying them, so the memory behind icon_rgba must outlive the
        // default icon.
        GBytes* bytes = g_bytes_new_static(options_.icon_rgba.data(), options_.icon_rgba.size());
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options_.icon_size,
                                                             options_.icon_size, options_.icon_size * 4));
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(icon.get());
    }
    setup_context();
    return {};
}

void GtkShellImpl::setup_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (!options_.data_dir.empty()) {
        const std::string data_dir = options_.data_dir.string();
        // Without a cache directory of its own, the cache shares data_dir.
        const std::string cache_dir = (options_.cache_dir.empty() ? options_.data_dir : options_.cache_dir).string();
        data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                               cache_dir.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data));
    // The context holds its own reference to the data manager, so the local one is dropped.
    g_object_unref(data);

    register_app_scheme(context_.get(), this);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "Korvale");
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             // A WebDriver session asking for a view is handed an existing
                             // window's view; no new one is created.
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                                  return static_cast<GtkShellImpl*>(d)->automation_view();
                                              }),
                                              data);
                         }),
                         this);
    }
}

// Prefers the window labelled "main", then the first entry in the table, and gives null when there
// are no windows. find() locks mutex_ itself, so the lock here is taken only after it returns.
WebKitWebView* GtkShellImpl::automation_view() {
    auto w = find("main");
    if (!w) {
        std::lock_guard lock(mutex_);
        if (!windows_.empty()) w = windows_.begin()->second;
    }
    return w ? w->view() : nullptr;
}

Status GtkShellImpl::create_windows() {
    if (!initialised_) return err("the display has not been opened");
    for (const auto& spec : options_.windows) {
        auto w = std::make_shared<GtkWindowImpl>(this, spec);
        {
            std::lock_guard lock(mutex_);
            if (windows_.count(spec.label)) return err("a window labelled '" + spec.label + "' already exists");
            // Registered before build(), so the window can already be found by label while it is
            // being built. A failed build removes the entry again; windows built earlier in the
            // loop stay.
            windows_[spec.label] = w;
        }
        if (auto s = w->build(context_.get()); !s) {
            std::lock_guard lock(mutex_);
            windows_.erase(spec.label);
            return s;
        }
    }
    return {};
}

int GtkShellImpl::run() {
    {
        std::lock_guard lock(mutex_);
        // With no windows, nothing would later call window_destroyed() to end the loop, so it is
        // not entered.
        if (windows_.empty()) return 0;
    }
    gtk_main();
    return 0;
}

std::shared_ptr<GtkWindowImpl> GtkShellImpl::find(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

// Linear search by view pointer. A null view matches nothing, not even a window whose own view is
// null.
std::shared_ptr<GtkWindowImpl> GtkShellImpl::find(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    for (const auto& [label, w] : windows_)
        if (view && w->view() == view) return w;
    return nullptr;
}

std::shared_ptr<Window> GtkShellImpl::window(std::string_view label) { return find(label); }

void GtkShellImpl::window_destroyed(const std::string& label) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
        last = windows_.empty();
    }
    // quit_ makes the request happen once, and the level check avoids asking GTK to quit a loop
    // that is not running.
    if (last && !quit_) {
        quit_ = true;
        if (gtk_main_level() > 0) gtk_main_quit();
    }
}

void GtkShellImpl::post(std::function<void()> fn) { job_queue().push(std::move(fn)); }

// Always queued, even on the main thread, so an emit_to() made there right afterwards can arrive
// first. The payload is serialised before posting, so the job does not refer to the caller's Json,
// and self keeps the shell alive until it runs.
void GtkShellImpl::emit(std::string_view event, const Json& payload) {
    std::string name(event), text = json::dump(payload);
    auto self = shared_from_this();
    post([self, name, text] {
        // Shared pointers are copied out so that delivery happens unlocked and the windows stay
        // alive even if the table changes meanwhile.
        std::vector<std::shared_ptr<GtkWindowImpl>> targets;
        {
            std::lock_guard lock(self->mutex_);
            for (const auto& [label, w] : self->windows_) targets.push_back(w);
        }
        for (const auto& w : targets)
            if (w->alive() && w->listens_to(name)) w->deliver_event(name, text);
    });
}

void GtkShellImpl::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    std::string target(label), name(event), text = json::dump(payload);
    auto self = shared_from_this();
    auto job = [self, target, name, text] {
        if (auto w = self->find(target); w && w->alive() && w->listens_to(name)) w->deliver_event(name, text);
    };
    // On the event loop thread the event is delivered before this returns; other threads queue it.
    // An unknown label, or a window that is gone or not listening, drops it silently.
    if (is_event_loop_thread())
        job();
    else
        post(std::move(job));
}

// done is called once: immediately if the window is missing or no longer alive, otherwise from the
// main loop when the script finishes.
void GtkShellImpl::call_script(std::string_view label, const std::string& body,
                               std::function<void(Result<std::string>)> done) {
    auto w = find(label);
    if (!w || !w->alive()) {
        done(err("window not found"));
        return;
    }
    // The C callback carries only a raw pointer, so done moves to the heap; the callback takes
    // ownership and frees it on every path.
    auto* holder = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* raw_error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
            GErrorPtr error(raw_error);
            if (!value) {
                (*cb)(err(std::string(error ? error->message : "script failed")));
                return;
            }
            // Undefined has no JSON form, so a body that returns nothing yields "null", as does a
            // value that cannot be converted; returning {a: 1} yields {"a":1}.
            std::string out = "null";
            if (!jsc_value_is_undefined(value)) {
                GCharPtr json(jsc_value_to_json(value, 0));
                if (json) out = json.get();
            }
            g_object_unref(value);
            (*cb)(std::move(out));
        },
        holder);
}

}  // namespace korvale::platform::gtk
