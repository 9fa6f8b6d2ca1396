// Native file dialogs. open_files blocks the calling thread (never the event
// loop) until the operator closes the dialog.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace korvale::platform {

struct FileFilter {
    std::string name;                     // "Images"
    std::vector<std::string> extensions;  // without dot, matched case-insensitively
};

struct OpenFileOptions {
    std::string title;
    std::vector<FileFilter> filters;
    bool multiple = false;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen paths, or nothing when the dialog was cancelled.
    virtual Result<std::optional<std::vector<std::filesystem::path>>> open_files(const OpenFileOptions& options) = 0;
};

// Answers from a script file, one JSON line per dialog: an array of paths,
// null (cancelled) or {"error": "text"}. Each request is appended as a JSON
// line to "<script>.log". With no script left (or no script at all) every
// dialog is cancelled.
std::shared_ptr<Dialogs> make_scripted_dialogs(std::string script_path);

}  // namespace korvale::platform
