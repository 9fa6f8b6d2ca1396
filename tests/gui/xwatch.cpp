// korvale-xwatch: reports top-level windows as they are mapped on the display,
// and records the frames drawn into a window from its map on.
//
//   korvale-xwatch [--frames WxH:PREFIX] [--until WxH] [--timeout SECONDS]
//   korvale-xwatch --grab WINDOW FILE
//   korvale-xwatch --find TITLE
//
// Prints "ready" once it listens, then one JSON line per map
//   {"map": ID, "title": "...", "width": W, "height": H, "t": SECONDS}
// `t` is CLOCK_MONOTONIC, the clock of Python's time.monotonic().
// --frames follows the first window of size WxH to map. Whenever something has been
// drawn into it (a DAMAGE report), its pixels are read; each picture that differs
// from the one before is written to PREFIX-N.ppm (a binary PPM; N from 1) and
// reported as {"frame": "FILE", "n": N, "t": SECONDS}. The first is therefore the
// first frame the window showed, however long it took to come. Following ends, with
// {"end": "covered" | "unmapped" | "gone", "t": SECONDS}, when another window that
// overlaps it maps (a picture read after that map is dropped: it may show the other
// window) or when it is unmapped or destroyed.
// The watch ends once following has ended and a window of the --until size has
// mapped, or after the timeout (exit status 1).
// --grab writes one window's pixels now. --find prints the id of every window whose
// WM_NAME is exactly TITLE, one per line; a window that goes away meanwhile is skipped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Size {
    int width = 0, height = 0;
};

std::optional<Size> parse_size(const std::string& text) {
    Size s;
    char x = 0;
    if (std::sscanf(text.c_str(), "%d%c%d", &s.width, &x, &s.height) != 3 || x != 'x') return std::nullopt;
    return s;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool overlaps(const Rect& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

// The window's place on the root window.
std::optional<Rect> root_rect(Display* d, Window w) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, attrs.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, attrs.width, attrs.height};
}

std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string title_of(Display* d, Window w) {
    XTextProperty prop{};
    std::string title;
    if (XGetWMName(d, w, &prop) && prop.value) {
        title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    return title;
}

// The window's pixels as RGB rows, or nothing when it cannot be read.
std::optional<std::vector<unsigned char>> read_rgb(Display* d, Window w, int& width, int& height) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) return std::nullopt;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    auto shift_of = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
    std::vector<unsigned char> rgb(size_t(attrs.width) * size_t(attrs.height) * 3);
    size_t i = 0;
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb[i++] = static_cast<unsigned char>((p & image->red_mask) >> rs);
            rgb[i++] = static_cast<unsigned char>((p & image->green_mask) >> gs);
            rgb[i++] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
        }
    }
    XDestroyImage(image);
    width = attrs.width;
    height = attrs.height;
    return rgb;
}

bool write_ppm(const std::string& file, int width, int height, const std::vector<unsigned char>& rgb) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::fwrite(rgb.data(), 1, rgb.size(), out);
    return std::fclose(out) == 0;
}

bool write_ppm(Display* d, Window w, const std::string& file) {
    int width = 0, height = 0;
    const auto rgb = read_rgb(d, w, width, height);
    return rgb && write_ppm(file, width, height, *rgb);
}

int usage() {
    std::fprintf(stderr,
                 "usage: korvale-xwatch [--frames WxH:PREFIX] [--until WxH] [--timeout SECONDS]\n"
                 "       korvale-xwatch --grab WINDOW FILE\n"
                 "       korvale-xwatch --find TITLE\n");
    return 2;
}

// A window that has gone fails its grab; the display's default handler would end the tool.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

int grab(const char* window, const char* file) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(window, &end, 0);
    if (!end || *end) return usage();
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "korvale-xwatch: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const bool ok = write_ppm(d, Window(id), file);
    XCloseDisplay(d);
    return ok ? 0 : 1;
}

}  // namespace

void find_titled(Display* d, Window w, const std::string& title) {
    if (title_of(d, w) == title) std::printf("%lu\n", w);
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root_ret, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) find_titled(d, children[i], title);
    if (children) XFree(children);
}

int find(const char* title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "korvale-xwatch: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    find_titled(d, DefaultRootWindow(d), title);
    XCloseDisplay(d);
    return 0;
}

// The frames of one window, from its map until another window covers it or it goes.
struct Follow {
    Size size;
    std::string prefix;
    // Windows of the size, each watched for drawing from its creation on (nothing can be
    // drawn before its map, so the first report after the map is its first frame).
    std::vector<std::pair<Window, Damage>> candidates;
    Window window = 0;
    Rect rect;
    Damage damage = 0;
    std::vector<unsigned char> last;
    int frames = 0;
    bool ended = false;

    void end(Display* d, const char* why, double t) {
        if (damage) XDamageDestroy(d, damage);
        damage = 0;
        ended = true;
        std::printf("{\"end\": \"%s\", \"t\": %.4f}\n", why, t);
        std::fflush(stdout);
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--grab") == 0) return grab(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--find") == 0) return find(argv[2]);
    std::optional<Follow> follow;
    std::optional<Size> until;
    double timeout = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--frames") {
            const auto colon = v.find(':');
            if (colon == std::string::npos) return usage();
            const auto size = parse_size(v.substr(0, colon));
            if (!size) return usage();
            follow.emplace();
            follow->size = *size;
            follow->prefix = v.substr(colon + 1);
        } else if (a == "--until") {
            until = parse_size(v);
            if (!until) return usage();
        } else if (a == "--timeout") {
            timeout = std::atof(v.c_str());
        } else {
            return usage();
        }
    }

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "korvale-xwatch: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    int damage_event = 0, damage_error = 0;
    if (follow && !XDamageQueryExtension(d, &damage_event, &damage_error)) {
        std::fprintf(stderr, "korvale-xwatch: the display has no DAMAGE extension\n");
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);

    const double end = now() + timeout;
    bool until_seen = !until;
    auto finished = [&] { return until_seen && (!follow || follow->ended); };
    // Reads the followed window after something was drawn: a new picture is written,
    // unless a map that came before the read shows another window may cover it.
    auto read_frame = [&] {
        int width = 0, height = 0;
        auto rgb = read_rgb(d, follow->window, width, height);
        if (!rgb || *rgb == follow->last) return;
        // Events queued while the picture was read came before it: a covering map drops it.
        const int queued = XEventsQueued(d, QueuedAlready);
        std::vector<XEvent> held;
        bool covered = false;
        XEvent e;
        for (int n = 0; n < queued; ++n) {
            XNextEvent(d, &e);
            held.push_back(e);
            if (e.type == MapNotify && e.xmap.event == root && e.xmap.window != follow->window)
                if (auto r = root_rect(d, e.xmap.window); r && r->overlaps(follow->rect)) covered = true;
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) XPutBackEvent(d, &*it);
        if (covered) return;
        follow->last = std::move(*rgb);
        const std::string file = follow->prefix + "-" + std::to_string(++follow->frames) + ".ppm";
        const bool ok = write_ppm(file, width, height, follow->last);
        std::printf("{\"frame\": %s, \"n\": %d, \"ok\": %s, \"t\": %.4f}\n", json_text(file).c_str(), follow->frames,
                    ok ? "true" : "false", now());
        std::fflush(stdout);
    };
    while (!finished()) {
        const double t = now();
        if (t >= end) {
            std::fprintf(stderr, "korvale-xwatch: timed out\n");
            XCloseDisplay(d);
            return 1;
        }
        if (!XPending(d)) {
            pollfd pfd{ConnectionNumber(d), POLLIN, 0};
            poll(&pfd, 1, std::max(0, int((end - t) * 1000)));
            if (!XPending(d)) continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (follow && e.type == damage_event + XDamageNotify) {
            const auto* notify = reinterpret_cast<const XDamageNotifyEvent*>(&e);
            if (!follow->damage || notify->damage != follow->damage) continue;
            XDamageSubtract(d, follow->damage, None, None);
            read_frame();
            continue;
        }
        if (follow && !follow->window && e.type == CreateNotify && e.xcreatewindow.parent == root &&
            e.xcreatewindow.width == follow->size.width && e.xcreatewindow.height == follow->size.height) {
            follow->candidates.emplace_back(e.xcreatewindow.window,
                                            XDamageCreate(d, e.xcreatewindow.window, XDamageReportNonEmpty));
            continue;
        }
        if (follow && follow->window && !follow->ended) {
            if (e.type == UnmapNotify && e.xunmap.window == follow->window) {
                follow->end(d, "unmapped", now());
                continue;
            }
            if (e.type == DestroyNotify && e.xdestroywindow.window == follow->window) {
                follow->damage = 0;  // destroyed with its window
                follow->end(d, "gone", now());
                continue;
            }
        }
        if (e.type != MapNotify || e.xmap.event != root) continue;
        const double t_map = now();
        const Window w = e.xmap.window;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) continue;
        std::printf("{\"map\": %lu, \"title\": %s, \"width\": %d, \"height\": %d, \"t\": %.4f}\n", w,
                    json_text(title_of(d, w)).c_str(), attrs.width, attrs.height, t_map);
        std::fflush(stdout);
        if (follow && !follow->ended) {
            if (!follow->window && follow->size.width == attrs.width && follow->size.height == attrs.height) {
                for (const auto& [candidate, damage] : follow->candidates) {
                    if (candidate == w)
                        follow->damage = damage;
                    else
                        XDamageDestroy(d, damage);
                }
                follow->candidates.clear();
                follow->window = w;
                follow->rect = root_rect(d, w).value_or(Rect{attrs.x, attrs.y, attrs.width, attrs.height});
                // A window made before the watch began has no damage object yet: one now.
                if (!follow->damage) follow->damage = XDamageCreate(d, w, XDamageReportNonEmpty);
            } else if (follow->window && w != follow->window) {
                if (auto r = root_rect(d, w); r && r->overlaps(follow->rect)) follow->end(d, "covered", t_map);
            }
        }
        if (until && until->width == attrs.width && until->height == attrs.height) until_seen = true;
    }
    XCloseDisplay(d);
    return 0;
}
