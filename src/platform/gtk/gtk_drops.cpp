// Files dragged onto a window from outside the page.
#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    // No URIs in the selection gives an empty list, and the enter or drop event is still sent with
    // it.
    if (!uris) return paths;
    for (gchar** u = uris; *u; ++u) {
        // Converts and unescapes a file URI, so "a%20b.txt" ends up as "a b.txt". Other schemes
        // give null and are skipped.
        GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

// GTK reports logical pixels; the page is sent device pixels. At scale 2, (100, 40) becomes (200,
// 80).
Json position(gint x, gint y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }

}  // namespace

// Signal trampolines: `data` is the GtkWindowImpl, alive while its widgets are.
struct DragCallbacks {
    static gboolean drag_motion(GtkWidget*, GdkDragContext* c, gint x, gint y, guint time, gpointer data) {
        return static_cast<GtkWindowImpl*>(data)->drag_motion(c, x, y, time);
    }
    static void drag_leave(GtkWidget*, GdkDragContext* c, guint time, gpointer data) {
        static_cast<GtkWindowImpl*>(data)->drag_leave(c, time);
    }
    static gboolean drag_drop(GtkWidget*, GdkDragContext* c, gint x, gint y, guint time, gpointer data) {
        return static_cast<GtkWindowImpl*>(data)->drag_drop(c, x, y, time);
    }
    static void drag_data_received(GtkWidget*, GdkDragContext* c, gint x, gint y, GtkSelectionData* d, guint info,
                                   guint time, gpointer data) {
        static_cast<GtkWindowImpl*>(data)->drag_data_received(c, x, y, d, info, time);
    }
};

// WebKit's own drop handling would load a dropped file into the page. Its
// handlers stay blocked; ours pass other drags on.
void GtkWindowImpl::connect_drag_signals() {
    static const char* const kDragSignals[] = {"drag-motion", "drag-leave", "drag-drop", "drag-data-received"};
    for (const char* name : kDragSignals) {
        const guint id = g_signal_lookup(name, GTK_TYPE_WIDGET);
        for (;;) {
            // Matching only unblocked handlers is what ends the loop: each one found is blocked
            // and no longer matches. This has to come before our own handlers are connected below,
            // or they would be blocked too.
            gulong handler = g_signal_handler_find(view_, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), id, 0, nullptr,
                                                   nullptr, nullptr);
            if (!handler) break;
            g_signal_handler_block(view_, handler);
            webkit_drag_handlers_.push_back(handler);
        }
    }
    // Without this option uri_targets_ stays null, no drag becomes active, and drag_motion
    // forwards everything to WebKit.
    if (spec_.drag_drop) {
        static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        uri_targets_ = gtk_target_list_new(kUris, 1);
    }
    g_signal_connect(view_, "drag-motion", G_CALLBACK(DragCallbacks::drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(DragCallbacks::drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(DragCallbacks::drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(DragCallbacks::drag_data_received), this);
}

// File drags. GTK sends drag-leave before drag-drop, so a leave is confirmed
// only once the loop is idle and no drop has followed.
gboolean GtkWindowImpl::drag_motion(GdkDragContext* context, gint x, gint y, guint time) {
    // A forwarded signal is emitted on the same view and reaches this handler again. FALSE lets
    // the emission go on to WebKit's handlers, and returning early prevents endless recursion.
    if (forwarding_drag_) return FALSE;
    GdkAtom target = uri_targets_ ? gtk_drag_dest_find_target(GTK_WIDGET(view_), context, uri_targets_) : GDK_NONE;
    if (target == GDK_NONE && !drag_.active) {
        // Not a file drag: WebKit handles it (drags inside the page).
        gboolean handled = FALSE;
        forward_drag([&] { g_signal_emit_by_name(view_, "drag-motion", context, x, y, time, &handled); });
        return handled;
    }
    // The pointer came back before the idle callback ran, so the leave is cancelled and the same
    // drag goes on.
    if (drag_.leave_source) g_source_remove(std::exchange(drag_.leave_source, 0));
    drag_.x = x;
    drag_.y = y;
    if (!drag_.active) {
        drag_.active = true;
        // The paths are unknown until the data arrives, so the first motion only requests them.
        // drag_data_received sends the enter event, and over events are held back until then.
        ++drag_.requests;
        gtk_drag_get_data(GTK_WIDGET(view_), context, target, time);
    } else if (drag_.entered) {
        emit_own(kDragOverEvent, Json{{"position", position(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(view_)))}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkWindowImpl::drag_leave(GdkDragContext* context, guint time) {
    if (forwarding_drag_) return;
    if (!drag_.active) {
        forward_drag([&] { g_signal_emit_by_name(view_, "drag-leave", context, time); });
        return;
    }
    // One pending check is enough.
    if (drag_.leave_source) return;
    drag_.leave_source = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* w = static_cast<GtkWindowImpl*>(data);
            // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep later
            // code from removing it again.
            w->drag_.leave_source = 0;
            if (w->drag_.active && !w->drag_.dropping) {
                const bool entered = w->drag_.entered;
                // The request count survives the reset. A late answer must still be counted as
                // ours, or drag_data_received would forward it to WebKit.
                w->drag_ = FileDrag{false, false, false, w->drag_.requests, 0, 0, 0};
                // A page that was never told of the enter gets no leave either.
                if (entered) w->emit_own(kDragLeaveEvent, nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean GtkWindowImpl::drag_drop(GdkDragContext* context, gint x, gint y, guint time) {
    if (forwarding_drag_) return FALSE;
    if (!drag_.active) {
        gboolean handled = FALSE;
        forward_drag([&] { g_signal_emit_by_name(view_, "drag-drop", context, x, y, time, &handled); });
        return handled;
    }
    // The leave that GTK sent just before this drop must not reset the drag while its data is
    // awaited.
    if (drag_.leave_source) g_source_remove(std::exchange(drag_.leave_source, 0));
    GdkAtom target = gtk_drag_dest_find_target(GTK_WIDGET(view_), context, uri_targets_);
    if (target == GDK_NONE) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        drag_ = FileDrag{false, false, false, drag_.requests, 0, 0, 0};
        return TRUE;
    }
    // Set before the data is requested, since this flag is how drag_data_received tells a drop
    // from an enter.
    drag_.dropping = true;
    drag_.x = x;
    drag_.y = y;
    ++drag_.requests;
    gtk_drag_get_data(GTK_WIDGET(view_), context, target, time);
    return TRUE;
}

void GtkWindowImpl::drag_data_received(GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                                       guint time) {
    if (forwarding_drag_) return;
    // With no request of ours open, the data was asked for by WebKit during a forwarded drag.
    if (drag_.requests == 0) {
        forward_drag([&] { g_signal_emit_by_name(view_, "drag-data-received", context, x, y, data, info, time); });
        return;
    }
    // Counted down even when the answer is ignored. If a drag leaves before its data arrives,
    // requests goes from 1 to 0 here and nothing is sent.
    --drag_.requests;
    if (!drag_.active) return;  // an answer for a drag that has left
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    auto paths = dropped_paths(data);
    // If the first motion's request is still open at the drop, requests was 2: the first answer
    // completes the drop and clears active, the second only brings the count to 0.
    if (drag_.dropping) {
        // Built before the reset below, which zeroes the stored position. The event uses that
        // position rather than the x and y passed in.
        const Json payload{{"paths", paths}, {"position", position(drag_.x, drag_.y, scale)}};
        // Success without deletion: the source keeps its files.
        gtk_drag_finish(context, TRUE, FALSE, time);
        drag_ = FileDrag{false, false, false, drag_.requests, 0, 0, 0};
        emit_own(kDragDropEvent, payload);
    } else if (!drag_.entered) {
        drag_.entered = true;
        emit_own(kDragEnterEvent, Json{{"paths", paths}, {"position", position(drag_.x, drag_.y, scale)}});
    }
}

}  // namespace korvale::platform::gtk
