// The description of a window that the shell creates at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvale::platform {

// The splash page's artwork, drawn by the shell from the window's first frame
// until the page has drawn itself: a web view shows nothing of its page before
// its web process has started, a second or more after the window appears.
struct SplashArtwork {
    std::string logo;     // asset path of the picture above the title
    std::string title;    // the texts of the page, top to bottom
    std::string version;
    std::string tagline;
    std::string notice;   // the copyright line, with the year of the clock
};

struct WindowSpec {
    std::string label;
    std::string page;   // path in the app's assets, such as "index.html"
    std::string title;
    int width = 800;    // inner size, logical pixels
    int height = 600;
    std::optional<int> min_width, min_height;
    std::optional<int> max_width, max_height;
    bool center = true;
    bool resizable = true;
    bool maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool drag_drop = true;      // files dropped on the window reach the page as shell events
    bool zoom_hotkeys = false;
    // Scripts run at document start in every top-level page of the app's origin.
    std::vector<std::string> init_scripts;
    std::optional<SplashArtwork> splash_artwork;
};

}  // namespace korvale::platform
