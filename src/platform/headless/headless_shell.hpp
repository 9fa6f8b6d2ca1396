// A shell without a display: an event-loop thread, windows that record every
// operation, and events handed to a sink. Used by korvale-cmd and the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"

namespace korvale::platform {

class HeadlessShell;

struct WindowOp {
    std::string label;
    std::string op;   // "show", "hide", "set_focus", "minimize", ..., "eval", "close"
    std::string arg;  // script for "eval", "true"/"false" for "set_decorations"
    std::chrono::steady_clock::time_point at;  // when the operation was requested
};

class HeadlessWindow final : public Window, public std::enable_shared_from_this<HeadlessWindow> {
public:
    HeadlessWindow(HeadlessShell* shell, std::string label, bool visible);
    const std::string& label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status set_focus() override;
    Status minimize() override;
    Status unminimize() override;
    Status maximize() override;
    Status unmaximize() override;
    Result<bool> is_maximized() override;
    Status set_decorations(bool decorations) override;
    Status close() override;
    Status eval(const std::string& script) override;

    // Read on the event-loop thread or after HeadlessShell::sync().
    bool visible = false, minimized = false, maximized = false, decorated = true, focused = false;

private:
    Status apply(const std::string& op, const std::string& arg, std::function<void(HeadlessWindow&)> change);
    HeadlessShell* shell_;
    std::string label_;
};

class HeadlessShell final : public Shell {
public:
    HeadlessShell();
    ~HeadlessShell() override;

    std::shared_ptr<HeadlessWindow> add_window(const std::string& label, bool visible = false);
    std::shared_ptr<Window> window(std::string_view label) override;
    void emit(std::string_view event, const Json& payload) override;
    void post(std::function<void()> fn) override;
    bool is_event_loop_thread() const override;

    // Receives emitted events (on the emitting thread).
    void set_event_sink(std::function<void(std::string_view, const Json&)> sink);
    // Receives each window operation as it is applied (on the event-loop thread).
    void set_op_sink(std::function<void(const WindowOp&)> sink);
    // Makes the next operation `op` on window `label` fail with `text`.
    void fail_next(const std::string& label, const std::string& op, const std::string& text);
    // Runs every job queued so far, then returns.
    void sync();
    std::vector<WindowOp> ops() const;
    std::vector<std::pair<std::string, Json>> events() const;
    // Called (on the loop thread) after the last window has closed.
    void on_last_window_closed(std::function<void()> fn);

private:
    friend class HeadlessWindow;
    void record(const std::string& label, const std::string& op, const std::string& arg,
                std::chrono::steady_clock::time_point requested);
    std::optional<std::string> take_failure(const std::string& label, const std::string& op);
    void remove_window(const std::string& label);
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
    std::map<std::pair<std::string, std::string>, std::string> failures_;
    std::vector<WindowOp> ops_;
    std::vector<std::pair<std::string, Json>> events_;
    std::function<void(std::string_view, const Json&)> sink_;
    std::function<void(const WindowOp&)> op_sink_;
    std::function<void()> last_closed_;
    std::thread thread_;
};

}  // namespace korvale::platform
