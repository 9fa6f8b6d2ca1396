/*
 * Logs each address as a JSON object on its own line instead of starting a handler, with a mutex
 * keeping calls on one launcher from mixing their lines.
 */
#include <fstream>
#include <mutex>

#include "common/json.hpp"
#include "platform/launcher.hpp"

namespace korvale::platform {
namespace {

class RecordingLauncher final : public Launcher {
public:
    explicit RecordingLauncher(std::string path) : path_(std::move(path)) {}
    Status open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        std::ofstream out(path_, std::ios::app);
        out << json::dump(Json{{"open_url", url}}) << '\n';
        // A failed open also leaves the stream in a failed state, so this check covers it.
        if (!out) return err("cannot write " + path_);
        return {};
    }

private:
    std::mutex mutex_;
    std::string path_;
};

}  // namespace

std::shared_ptr<Launcher> make_recording_launcher(std::string log_path) {
    return std::make_shared<RecordingLauncher>(std::move(log_path));
}

}  // namespace korvale::platform
