// A temporary HOME with the XDG data and state folders inside it, set in the
// environment for the life of the object; the previous values come back after.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace korvale::testing {

struct TempHome {
    TempDir dir{"korvale-home"};
    std::filesystem::path root = dir.path;

    TempHome() {
        for (auto& v : saved_)
            if (const char* old = std::getenv(v.name)) v.value = old;
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    }
    ~TempHome() {
        for (const auto& v : saved_) {
            if (v.value) ::setenv(v.name, v.value->c_str(), 1);
            else ::unsetenv(v.name);
        }
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::string path(const std::string& rel) const { return (root / rel).string(); }

private:
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    Saved saved_[3] = {{"HOME", {}}, {"XDG_DATA_HOME", {}}, {"XDG_STATE_HOME", {}}};
};

}  // namespace korvale::testing
