// A temporary HOME with the XDG data and state folders inside it, set in the
// environment for the life of the object.
#pragma once

#include <stdlib.h>

#include <filesystem>

namespace korvale::testing {

struct TempHome {
    std::filesystem::path root;
    TempHome() {
        char tmpl[] = "/tmp/korvale-home-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    }
    ~TempHome() { std::filesystem::remove_all(root); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
};

}  // namespace korvale::testing
