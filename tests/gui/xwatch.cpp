// korvale-xwatch: reports top-level windows as they are mapped on the display,
// and grabs a window's pixels a given time after its map event.
//
//   korvale-xwatch [--shot WxH:MS:FILE]... [--until WxH] [--timeout SECONDS]
//   korvale-xwatch --grab WINDOW FILE
//   korvale-xwatch --find TITLE
//
// Prints "ready" once it listens, then one JSON line per map
//   {"map": ID, "title": "...", "width": W, "height": H, "t": SECONDS}
// and per grab {"shot": "FILE", "t": SECONDS} (FILE is a binary PPM). `t` is
// CLOCK_MONOTONIC, the clock of Python's time.monotonic(). A shot is taken of the
// first window of its size to map; the watch ends once every shot is written and
// a window of the --until size has mapped, or after the timeout (exit status 1).
// --grab writes one window's pixels now. --find prints the id of every window whose
// WM_NAME is exactly TITLE, one per line; a window that goes away meanwhile is skipped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

struct Shot {
    Size size;
    double delay = 0;
    std::string file;
    Window window = 0;
    double due = 0;
    bool done = false;
};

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

bool write_ppm(Display* d, Window w, const std::string& file) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) return false;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    if (!image) return false;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        XDestroyImage(image);
        return false;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", attrs.width, attrs.height);
    auto shift_of = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
    std::vector<unsigned char> row(size_t(attrs.width) * 3);
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            row[size_t(x) * 3] = static_cast<unsigned char>((p & image->red_mask) >> rs);
            row[size_t(x) * 3 + 1] = static_cast<unsigned char>((p & image->green_mask) >> gs);
            row[size_t(x) * 3 + 2] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    XDestroyImage(image);
    return std::fclose(out) == 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: korvale-xwatch [--shot WxH:MS:FILE]... [--until WxH] [--timeout SECONDS]\n"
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

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--grab") == 0) return grab(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--find") == 0) return find(argv[2]);
    std::vector<Shot> shots;
    std::optional<Size> until;
    double timeout = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--shot") {
            const auto c1 = v.find(':'), c2 = v.find(':', c1 == std::string::npos ? c1 : c1 + 1);
            if (c1 == std::string::npos || c2 == std::string::npos) return usage();
            const auto size = parse_size(v.substr(0, c1));
            if (!size) return usage();
            Shot s;
            s.size = *size;
            s.delay = std::atof(v.substr(c1 + 1, c2 - c1 - 1).c_str()) / 1000.0;
            s.file = v.substr(c2 + 1);
            shots.push_back(s);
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
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);

    const double end = now() + timeout;
    bool until_seen = !until;
    auto finished = [&] {
        if (!until_seen) return false;
        for (const auto& s : shots)
            if (!s.done) return false;
        return true;
    };
    while (!finished()) {
        const double t = now();
        if (t >= end) {
            std::fprintf(stderr, "korvale-xwatch: timed out\n");
            XCloseDisplay(d);
            return 1;
        }
        for (auto& s : shots) {
            if (s.window && !s.done && t >= s.due) {
                s.done = true;
                const bool ok = write_ppm(d, s.window, s.file);
                std::printf("{\"shot\": %s, \"ok\": %s, \"t\": %.4f}\n", json_text(s.file).c_str(),
                            ok ? "true" : "false", t);
                std::fflush(stdout);
            }
        }
        if (finished()) break;  // not another wait for an event that may never come
        double wait = end - t;
        for (const auto& s : shots)
            if (s.window && !s.done) wait = std::min(wait, s.due - t);
        if (!XPending(d)) {
            pollfd pfd{ConnectionNumber(d), POLLIN, 0};
            poll(&pfd, 1, std::max(0, int(wait * 1000)));
            if (!XPending(d)) continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify || e.xmap.event != root) continue;
        const double t_map = now();
        const Window w = e.xmap.window;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) continue;
        std::printf("{\"map\": %lu, \"title\": %s, \"width\": %d, \"height\": %d, \"t\": %.4f}\n", w,
                    json_text(title_of(d, w)).c_str(), attrs.width, attrs.height, t_map);
        std::fflush(stdout);
        for (auto& s : shots)
            if (!s.window && s.size.width == attrs.width && s.size.height == attrs.height) {
                s.window = w;
                s.due = t_map + s.delay;
            }
        if (until && until->width == attrs.width && until->height == attrs.height) until_seen = true;
    }
    XCloseDisplay(d);
    return 0;
}
