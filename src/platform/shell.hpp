// Windows, the event loop and events of the desktop shell.
//
// Thread rule for every Window method: called on the event-loop thread it runs
// at once; called from another thread it is posted to the event loop (the
// maximized query waits for its answer). close() is always posted, so a window
// closes after the current event-loop job has finished.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvale::platform {

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Status minimize() = 0;
    virtual Status unminimize() = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Status set_decorations(bool decorations) = 0;
    virtual Status close() = 0;
    virtual Status eval(const std::string& script) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    // The window with this label, or null when there is none (any more).
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // Sends an event with its payload to the listeners of every window.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // Queues fn on the event loop.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool is_event_loop_thread() const = 0;
};

}  // namespace korvale::platform
