// Native file dialogs on GtkFileChooserNative (the desktop portal where there
// is one, GTK's own dialog otherwise). The calling thread waits; the dialog
// runs on the main loop.
#include <future>

#include "platform/dialogs.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

using Answer = Result<std::optional<std::vector<std::filesystem::path>>>;

// "*.[jJ][pP][gG]": GTK's patterns are case-sensitive.
std::string case_insensitive_pattern(const std::string& extension) {
    // "7z" becomes "*.7[zZ]". An empty extension yields "*.", which matches only names ending in a
    // dot.
    std::string pattern = "*.";
    // The ASCII tests are false for bytes above 127, so UTF-8 letters are copied unchanged and
    // stay case-sensitive.
    for (unsigned char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // A glob character in brackets stands for itself: "c*" becomes "*.[cC][*]", not a
            // wildcard.
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// One dialog's state, allocated by the waiting thread, filled in on the main loop and freed by
// on_response.
struct DialogRun {
    std::promise<Answer> answer;
    GtkFileChooserNative* dialog = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Ownership comes back from the raw signal pointer here, so the run is freed on return, after
    // its promise has been set.
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    if (response != GTK_RESPONSE_ACCEPT) {
        // Any other response is an empty optional, not an error. Accepting files that have no
        // local path gives an empty vector instead.
        run->answer.set_value(std::optional<std::vector<std::filesystem::path>>{});
    } else {
        std::vector<std::filesystem::path> paths;
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            GCharPtr path(g_file_get_path(G_FILE(f->data)));
            if (path) paths.emplace_back(path.get());  // only files with a local path
        }
        // The caller owns both the list and a reference on each file in it.
        g_slist_free_full(files, g_object_unref);
        run->answer.set_value(std::optional<std::vector<std::filesystem::path>>(std::move(paths)));
    }
    g_object_unref(run->dialog);
}

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(std::shared_ptr<GtkShellImpl> shell) : shell_(std::move(shell)) {}

    Answer open_files(const OpenFileOptions& options) override {
        auto shell = shell_.lock();
        if (!shell) return err("the window system is not running");
        // The answer is set by on_response on the loop; waiting for it on that same thread would
        // block forever.
        if (shell->is_event_loop_thread()) return err("a file dialog cannot be awaited on the event-loop thread");
        auto* run = new DialogRun;
        // The future must be taken before posting: once the dialog answers, on_response may
        // already have deleted the run.
        auto future = run->answer.get_future();
        shell->post([shell, options, run] {
            GtkWindow* parent = nullptr;
            // A hidden or destroyed main window is no use as a parent. The dialog then opens
            // without one and is not modal.
            if (auto main = shell->find("main"); main && main->alive() && gtk_widget_get_visible(GTK_WIDGET(main->gtk_window())))
                parent = main->gtk_window();
            const std::string title = options.title.empty() ? "Open" : options.title;
            run->dialog = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
                                                      "_Cancel");
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->dialog);
            gtk_file_chooser_set_select_multiple(chooser, options.multiple);
            gtk_file_chooser_set_local_only(chooser, TRUE);
            for (const auto& f : options.filters) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.name.c_str());
                for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
                gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
            }
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->dialog), parent != nullptr);
            // From here on_response owns the run and releases the dialog, so the signal has to be
            // connected before the dialog is shown.
            g_signal_connect(run->dialog, "response", G_CALLBACK(on_response), run);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->dialog));
        });
        return future.get();
    }

private:
    std::weak_ptr<GtkShellImpl> shell_;
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs(const std::shared_ptr<GtkShell>& shell) {
    // The cast is unchecked: the shell passed in must really be a GtkShellImpl. Only a weak
    // reference to it is kept.
    return std::make_shared<GtkDialogs>(std::static_pointer_cast<GtkShellImpl>(shell));
}

}  // namespace korvale::platform::gtk
