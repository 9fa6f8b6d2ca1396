// A fresh folder under /tmp, removed with everything in it when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace korvale::testing {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(std::string_view stem = "korvale") {
        std::string tmpl = "/tmp/" + std::string(stem) + "-XXXXXX";
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace korvale::testing
