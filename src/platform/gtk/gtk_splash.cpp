// The splash page's artwork, drawn natively over the splash's web view from the
// window's first frame until the page has drawn itself. It is drawn by the view's
// own draw handler, after the view has drawn, so that the view stays mapped and
// drawn: WebKitGTK does not finish loading a view that was never mapped, and under
// another widget (an overlay) the page's later frames did not reach the screen.
#include <pango/pangocairo.h>

#include <cmath>
#include <utility>

#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

// splashscreen.html's look, at 16 px to the rem: a centred column of the logo,
// the title with its underline, the version and tagline, the notice and the
// loading dots, 16 px apart. Drawn as the page's animations begin.
constexpr double kLogoSize = 64, kColumnGap = 16;
constexpr double kTitleSize = 28, kTitleSpacing = 1.68, kTitleGap = 8;
constexpr double kUnderlineWidth = 80, kUnderlineHeight = 3;
constexpr double kVersionSize = 14.4, kTaglineSize = 12.48, kVersionGap = 4;
constexpr double kNoticeSize = 10.4, kBodySize = 16;
constexpr double kDotSize = 6, kDotGap = 4, kDotsMargin = 4;

struct Colour {
    double r, g, b;
};

constexpr Colour hex(unsigned v) {
    return {double((v >> 16) & 0xff) / 255, double((v >> 8) & 0xff) / 255, double(v & 0xff) / 255};
}

void set_colour(cairo_t* cr, Colour c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void add_stop(cairo_pattern_t* p, double at, Colour c, double alpha = 1) {
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

// A CSS linear gradient of `angle` degrees over a w x h box at (x, y): its line
// runs through the box's centre, long enough that the corners get the end colours.
cairo_pattern_t* css_gradient(double angle, double x, double y, double w, double h) {
    const double a = angle * M_PI / 180, dx = std::sin(a), dy = -std::cos(a);
    const double half = (std::abs(w * dx) + std::abs(h * dy)) / 2;
    const double cx = x + w / 2, cy = y + h / 2;
    return cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
}

using Surface = Handle<cairo_surface_t, cairo_surface_destroy>;

struct Artwork {
    SplashArtwork texts;
    GObjectPtr<GdkPixbuf> logo;
    std::string family;  // the desktop's interface font, which the page's system-ui names
    // The artwork drawn once at a size and scale: the window's first frame only
    // paints it, so that loading fonts and scaling the logo never delay that frame.
    Surface frame;
    int width = 0, height = 0, scale = 0;
};

struct Text {
    GObjectPtr<PangoLayout> layout;
    double width = 0, height = 0;
};

// Text laid out as the web view lays it out: glyphs at fractional positions,
// metrics not rounded by hinting.
GObjectPtr<PangoContext> text_context(cairo_t* cr) {
    GObjectPtr<PangoContext> context(pango_cairo_create_context(cr));
    cairo_font_options_t* options = cairo_font_options_create();
    if (const cairo_font_options_t* screen = gdk_screen_get_font_options(gdk_screen_get_default()))
        cairo_font_options_merge(options, screen);  // the desktop's antialiasing and hinting
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context.get(), FALSE);
    return context;
}

Text text(PangoContext* context, const Artwork& art, const std::string& content, double px, PangoWeight weight,
          double spacing = 0) {
    Text t;
    t.layout = GObjectPtr<PangoLayout>(pango_layout_new(context));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, art.family.c_str());
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    pango_layout_set_font_description(t.layout.get(), font);
    pango_font_description_free(font);
    if (spacing > 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(spacing * PANGO_SCALE)));
        pango_layout_set_attributes(t.layout.get(), attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(t.layout.get(), content.c_str(), -1);
    PangoRectangle logical{};
    pango_layout_get_extents(t.layout.get(), nullptr, &logical);
    t.width = double(logical.width) / PANGO_SCALE;
    t.height = double(logical.height) / PANGO_SCALE;
    return t;
}

void draw_centred(cairo_t* cr, const Text& t, double width, double top, Colour c) {
    set_colour(cr, c);
    cairo_move_to(cr, (width - t.width) / 2, std::round(top));
    pango_cairo_show_layout(cr, t.layout.get());
}

void paint(cairo_t* cr, const Artwork& art, double w, double h, int scale) {
    // The page's background, and its tinted layer at 6 %: a 400 % gradient at
    // position 0 % 50 %.
    cairo_pattern_t* base = css_gradient(135, 0, 0, w, h);
    add_stop(base, 0, hex(0xffffff));
    add_stop(base, 1, hex(0xf8fafc));
    cairo_set_source(cr, base);
    cairo_paint(cr);
    cairo_pattern_destroy(base);
    cairo_pattern_t* tint = css_gradient(45, 0, (h - 4 * h) / 2, 4 * w, 4 * h);
    const Colour stops[] = {hex(0x3b82f6), hex(0x8b5cf6), hex(0x06b6d4), hex(0x10b981)};
    for (int i = 0; i < 4; ++i) add_stop(tint, i / 3.0, stops[i]);
    cairo_set_source(cr, tint);
    cairo_paint_with_alpha(cr, 0.06);
    cairo_pattern_destroy(tint);

    const auto context = text_context(cr);
    const Text title = text(context.get(), art, art.texts.title, kTitleSize, PANGO_WEIGHT_SEMIBOLD, kTitleSpacing);
    const Text version = text(context.get(), art, art.texts.version, kVersionSize, PANGO_WEIGHT_SEMIBOLD);
    const Text tagline = text(context.get(), art, art.texts.tagline, kTaglineSize, PANGO_WEIGHT_NORMAL);
    const Text notice = text(context.get(), art, art.texts.notice, kNoticeSize, PANGO_WEIGHT_NORMAL);
    // The logo is an inline image: its line reaches below it by the body font's descent.
    PangoFontDescription* body = pango_font_description_new();
    pango_font_description_set_family(body, art.family.c_str());
    pango_font_description_set_absolute_size(body, kBodySize * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context.get(), body, nullptr);
    const double logo_line = kLogoSize + std::round(double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    pango_font_description_free(body);

    const double column = logo_line + kColumnGap + title.height + kTitleGap + kUnderlineHeight + kColumnGap +
                          version.height + kVersionGap + tagline.height + kColumnGap + notice.height + kColumnGap +
                          kDotsMargin + kDotSize;
    double y = std::round((h - column) / 2);

    if (art.logo) {
        const int side = int(kLogoSize) * scale;
        GObjectPtr<GdkPixbuf> sized(gdk_pixbuf_scale_simple(art.logo.get(), side, side, GDK_INTERP_HYPER));
        if (sized) {
            cairo_surface_t* logo = gdk_cairo_surface_create_from_pixbuf(sized.get(), scale, nullptr);
            cairo_set_source_surface(cr, logo, std::round((w - kLogoSize) / 2), y);
            cairo_paint(cr);
            cairo_surface_destroy(logo);
        }
    }
    y += logo_line + kColumnGap;

    draw_centred(cr, title, w, y, hex(0x111827));
    y += title.height + kTitleGap;
    const double ux = std::round((w - kUnderlineWidth) / 2);
    cairo_pattern_t* line = cairo_pattern_create_linear(ux, 0, ux + kUnderlineWidth, 0);
    add_stop(line, 0, hex(0x3b82f6));
    add_stop(line, 1, hex(0x9333ea));
    cairo_set_source(cr, line);
    const double r = kUnderlineHeight / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, ux + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_arc(cr, ux + kUnderlineWidth - r, y + r, r, -M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(line);
    y += kUnderlineHeight + kColumnGap;

    draw_centred(cr, version, w, y, hex(0x374151));
    y += version.height + kVersionGap;
    draw_centred(cr, tagline, w, y, hex(0x6b7280));
    y += tagline.height + kColumnGap;
    draw_centred(cr, notice, w, y, hex(0x9ca3af));
    y += notice.height + kColumnGap + kDotsMargin;

    const Colour dots[] = {hex(0x3b82f6), hex(0x9333ea), hex(0x3b82f6)};
    double x = (w - 3 * kDotSize - 2 * kDotGap) / 2;
    for (const Colour& c : dots) {
        set_colour(cr, c);
        cairo_arc(cr, x + kDotSize / 2, y + kDotSize / 2, kDotSize / 2, 0, 2 * M_PI);
        cairo_fill(cr);
        x += kDotSize + kDotGap;
    }
}

void render(Artwork& art, int width, int height, int scale) {
    if (art.frame && art.width == width && art.height == height && art.scale == scale) return;
    art.frame.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
    cairo_surface_set_device_scale(art.frame.get(), scale, scale);
    Handle<cairo_t, cairo_destroy> cr(cairo_create(art.frame.get()));
    paint(cr.get(), art, width, height, scale);
    art.width = width;
    art.height = height;
    art.scale = scale;
}

constexpr const char* kArtworkKey = "korvale-splash-artwork";

gboolean draw_over(GtkWidget* view, cairo_t* cr, gpointer data) {
    auto& art = *static_cast<Artwork*>(data);
    render(art, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
           gtk_widget_get_scale_factor(view));
    cairo_set_source_surface(cr, art.frame.get(), 0, 0);
    cairo_paint(cr);
    return FALSE;
}

GObjectPtr<GdkPixbuf> decode_picture(const std::string& bytes) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw);
    GErrorPtr write_error(std::exchange(raw, nullptr));
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);  // closed once, always
    GErrorPtr close_error(raw);
    if (!written || !closed) return {};
    return GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

std::string interface_font_family() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    GCharPtr owned(name);
    std::string family = "sans-serif";
    if (owned) {
        PangoFontDescription* font = pango_font_description_from_string(owned.get());
        if (const char* f = pango_font_description_get_family(font); f && *f) family = f;
        pango_font_description_free(font);
    }
    return family;
}

// Resolves once the page's entrance (its animations that end) is over and a frame
// after it has been drawn, so that the page shows all of its artwork by then.
constexpr const char* kPageDrawn =
    "await Promise.all(document.getAnimations()"
    ".filter(a => a.effect && Number.isFinite(a.effect.getComputedTiming().endTime))"
    ".map(a => a.finished.catch(() => null)));"
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));";

void page_drawn(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* raw = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &raw))
        g_object_unref(value);
    GErrorPtr error(raw);  // the page is there either way
    if (gpointer art = g_object_get_data(G_OBJECT(view), kArtworkKey)) {
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&draw_over), art);
        g_object_set_data(G_OBJECT(view), kArtworkKey, nullptr);  // frees it
        gtk_widget_queue_draw(GTK_WIDGET(view));
    }
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&load_changed), data);
    webkit_web_view_call_async_javascript_function(view, kPageDrawn, -1, nullptr, nullptr, nullptr, nullptr,
                                                   &page_drawn, nullptr);
}

}  // namespace

void add_splash_artwork(WebKitWebView* view, const SplashArtwork& texts, const std::optional<Asset>& logo, int width,
                        int height) {
    auto* art = new Artwork{texts, logo ? decode_picture(logo->bytes) : GObjectPtr<GdkPixbuf>(),
                            interface_font_family(), {}, 0, 0, 0};
    render(*art, width, height, gtk_widget_get_scale_factor(GTK_WIDGET(view)));
    g_object_set_data_full(G_OBJECT(view), kArtworkKey, art, +[](gpointer p) { delete static_cast<Artwork*>(p); });
    g_signal_connect_after(view, "draw", G_CALLBACK(draw_over), art);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), art);
}

}  // namespace korvale::platform::gtk
