// The description of a window that the shell creates at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvale::platform {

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
};

}  // namespace korvale::platform
