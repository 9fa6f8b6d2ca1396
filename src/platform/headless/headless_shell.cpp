/*
 * Window operations become jobs that a single loop thread takes from a queue in the order they
 * were posted; a job records the operation, then changes the window's flags. An armed failure is
 * consumed on the calling thread before anything is queued, so a failed operation leaves no record
 * and no change. One mutex guards the queue, the window map, the failures, the records and the
 * callbacks. Callbacks are copied under that mutex and called after it is released, so they can
 * call back into the shell.
 */
#include "platform/headless/headless_shell.hpp"

#include <future>

namespace korvale::platform {

HeadlessWindow::HeadlessWindow(HeadlessShell* shell, std::string label, bool visible_at_start)
    : visible(visible_at_start), shell_(shell), label_(std::move(label)) {}

// Success means the change was accepted, not that it has happened: from other threads the job is
// still queued on return. On the loop thread the job runs at once, ahead of jobs already waiting.
Status HeadlessWindow::apply(const std::string& op, const std::string& arg,
                             std::function<void(HeadlessWindow&)> change) {
    if (auto failure = shell_->take_failure(label_, op)) return err(*failure);
    // The job holds its own reference, so the window outlives its removal from the map while
    // operations are pending.
    auto self = shared_from_this();
    // Taken before queueing, so the recorded time leaves out the wait in the queue.
    const auto requested = std::chrono::steady_clock::now();
    auto job = [self, op, arg, change = std::move(change), requested] {
        // Recorded before the change, so an operation sink still sees the window's old flags.
        self->shell_->record(self->label_, op, arg, requested);
        if (change) change(*self);
    };
    if (shell_->is_event_loop_thread())
        job();
    else
        shell_->post(std::move(job));
    return {};
}

Status HeadlessWindow::show() { return apply("show", "", [](HeadlessWindow& w) { w.visible = true; }); }
Status HeadlessWindow::hide() {
    // Hiding also drops focus; the minimized and maximized flags keep their values.
    return apply("hide", "", [](HeadlessWindow& w) { w.visible = false, w.focused = false; });
}
Status HeadlessWindow::set_focus() { return apply("set_focus", "", [](HeadlessWindow& w) { w.focused = true; }); }
Status HeadlessWindow::minimize() { return apply("minimize", "", [](HeadlessWindow& w) { w.minimized = true; }); }
Status HeadlessWindow::unminimize() {
    return apply("unminimize", "", [](HeadlessWindow& w) { w.minimized = false; });
}
Status HeadlessWindow::maximize() { return apply("maximize", "", [](HeadlessWindow& w) { w.maximized = true; }); }
Status HeadlessWindow::unmaximize() {
    return apply("unmaximize", "", [](HeadlessWindow& w) { w.maximized = false; });
}
// Blocks until the loop has run the jobs queued before it, so the answer includes earlier maximize
// calls. The loop thread reads the flag directly, because waiting for its own queue would hang.
// The query itself is not recorded.
Result<bool> HeadlessWindow::is_maximized() {
    if (auto failure = shell_->take_failure(label_, "is_maximized")) return err(*failure);
    if (shell_->is_event_loop_thread()) return maximized;
    auto self = shared_from_this();
    std::promise<bool> answer;
    auto future = answer.get_future();
    // The job can refer to the local promise because get() below keeps this frame alive until the
    // value is set.
    shell_->post([self, &answer] { answer.set_value(self->maximized); });
    return future.get();
}
Status HeadlessWindow::set_decorations(bool d) {
    return apply("set_decorations", d ? "true" : "false", [d](HeadlessWindow& w) { w.decorated = d; });
}
Status HeadlessWindow::eval(const std::string& script) { return apply("eval", script, nullptr); }
// Queued even when called on the loop thread, unlike apply, so the job now running finishes before
// the window leaves the map.
Status HeadlessWindow::close() {
    if (auto failure = shell_->take_failure(label_, "close")) return err(*failure);
    auto self = shared_from_this();
    const auto requested = std::chrono::steady_clock::now();
    shell_->post([self, requested] {
        self->shell_->record(self->label_, "close", "", requested);
        self->shell_->remove_window(self->label_);
    });
    return {};
}

// thread_ is declared last in the class, so the mutex, queue and flags exist before loop() starts
// using them.
HeadlessShell::HeadlessShell() : thread_([this] { loop(); }) {}

HeadlessShell::~HeadlessShell() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the loop cannot check the flag, miss the change and then sleep
        // through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::shared_ptr<HeadlessWindow> HeadlessShell::add_window(const std::string& label, bool visible) {
    auto w = std::make_shared<HeadlessWindow>(this, label, visible);
    std::lock_guard lock(mutex_);
    // A label already in use is rebound to the new window; the old one lives on while others hold
    // it.
    windows_[label] = w;
    return w;
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    return it->second;
}

void HeadlessShell::emit(std::string_view event, const Json& payload) {
    std::function<void(std::string_view, const Json&)> sink;
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
        sink = sink_;
    }
    if (sink) sink(event, payload);
}

void HeadlessShell::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
    }
    wake_.notify_one();
}

bool HeadlessShell::is_event_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

void HeadlessShell::set_event_sink(std::function<void(std::string_view, const Json&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void HeadlessShell::set_op_sink(std::function<void(const WindowOp&)> sink) {
    std::lock_guard lock(mutex_);
    op_sink_ = std::move(sink);
}

void HeadlessShell::fail_next(const std::string& label, const std::string& op, const std::string& text) {
    std::lock_guard lock(mutex_);
    // One text is kept per label and operation: arming the same pair again before it is used
    // replaces the text.
    failures_[{label, op}] = text;
}

// Jobs run in order, so once this marker job runs, those queued before it have finished. On the
// loop thread it returns immediately without running anything.
void HeadlessShell::sync() {
    if (is_event_loop_thread()) return;
    std::promise<void> done;
    auto f = done.get_future();
    post([&done] { done.set_value(); });
    f.get();
}

std::vector<WindowOp> HeadlessShell::ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
}

std::vector<std::pair<std::string, Json>> HeadlessShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void HeadlessShell::on_last_window_closed(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    last_closed_ = std::move(fn);
}

void HeadlessShell::record(const std::string& label, const std::string& op, const std::string& arg,
                           std::chrono::steady_clock::time_point requested) {
    std::function<void(const WindowOp&)> sink;
    WindowOp entry{label, op, arg, requested};
    {
        std::lock_guard lock(mutex_);
        ops_.push_back(entry);
        sink = op_sink_;
    }
    if (sink) sink(entry);
}

std::optional<std::string> HeadlessShell::take_failure(const std::string& label, const std::string& op) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find({label, op});
    if (it == failures_.end()) return std::nullopt;
    std::string text = std::move(it->second);
    failures_.erase(it);
    return text;
}

void HeadlessShell::remove_window(const std::string& label) {
    std::function<void()> last;
    {
        std::lock_guard lock(mutex_);
        // An unknown label stops here, so closing the same window twice does not report the last
        // close twice.
        if (windows_.erase(label) == 0) return;
        if (windows_.empty()) last = last_closed_;
    }
    if (last) last();
}

void HeadlessShell::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // An empty queue here means stopping_ ended the wait. Jobs still queued at shutdown are
        // run first.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs lock the same mutex when they record or post, so it must be free while they run.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace korvale::platform
