/*
 * Answers file dialogs from a script read once at construction, one line per call, and logs what
 * each dialog asked for. A line holds null for no choice, an object with "error" for a failure, or
 * an array of paths. When the lines run out, further calls report no choice. The mutex covers both
 * the log and the position in the script.
 */
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/dialogs.hpp"

namespace korvale::platform {
namespace {

class ScriptedDialogs final : public Dialogs {
public:
    explicit ScriptedDialogs(std::string path) : path_(std::move(path)) {
        std::ifstream in(path_);
        std::string line;
        // Blank lines are skipped and use up no call. A file that cannot be opened gives no
        // answers.
        while (std::getline(in, line))
            if (!line.empty()) answers_.push_back(line);
    }

    Result<std::optional<std::vector<std::filesystem::path>>> open_files(const OpenFileOptions& options) override {
        std::lock_guard lock(mutex_);
        Json filters = Json::array();
        for (const auto& f : options.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
        // Logged before the answer is looked up, so calls that fail or find no line left are
        // logged too.
        if (!path_.empty()) {
            std::ofstream log(path_ + ".log", std::ios::app);
            log << json::dump(Json{{"title", options.title}, {"filters", filters}, {"multiple", options.multiple}})
                << '\n';
        }
        if (next_ >= answers_.size()) return std::optional<std::vector<std::filesystem::path>>{};
        // The position advances before parsing, so a bad line fails one call and the next call
        // moves on.
        auto parsed = json::parse(answers_[next_++]);
        if (!parsed) return err("bad dialog script line: " + parsed.error());
        const Json& a = *parsed;
        if (a.is_null()) return std::optional<std::vector<std::filesystem::path>>{};
        if (a.is_object() && a.contains("error")) return err(a["error"].get<std::string>());
        std::vector<std::filesystem::path> paths;
        // An empty array gives a present but empty list, which differs from the missing list that
        // null gives.
        for (const auto& p : a) paths.emplace_back(p.get<std::string>());
        return std::optional<std::vector<std::filesystem::path>>(std::move(paths));
    }

private:
    std::mutex mutex_;
    std::string path_;
    std::vector<std::string> answers_;
    size_t next_ = 0;
};

}  // namespace

std::shared_ptr<Dialogs> make_scripted_dialogs(std::string script_path) {
    return std::make_shared<ScriptedDialogs>(std::move(script_path));
}

}  // namespace korvale::platform
