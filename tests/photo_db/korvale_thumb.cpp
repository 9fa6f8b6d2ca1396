// korvale-thumb: the image pipeline on files, for tests and benchmarks.
//
//   korvale-thumb [--hint H] [--name N] [--max N] [--quality Q] [--photo] [-o OUT] FILE...
//
// For each FILE: decode, turn upright by its EXIF orientation, and write a JPEG
// thumbnail (--max, default 128; --quality, default 70) to OUT, or into the folder OUT
// as <file name>.jpg when several files are given or OUT is a folder. --photo makes the library
// thumbnail instead (the embedded EXIF thumbnail when usable; it is tried when the
// hint is "jpg" or "jpeg", as an import does). Prints one JSON line per file: the
// stored format token, the orientation, the upright size and the thumbnail's size,
// or the error. Exit status 1 when any file failed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "common/json.hpp"
#include "photo_db/image.hpp"

using namespace korvale;
using namespace korvale::photo_db;
namespace fs = std::filesystem;

namespace {

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    out.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(in);
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Width and height from a JPEG header, for the report.
std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
    int w = 0, h = 0, sub = 0, cs = 0;
    tjhandle d = tjInitDecompress();
    if (d) {
        if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) != 0) w = h = 0;
        tjDestroy(d);
    }
    return {w, h};
}

int usage() {
    std::cerr << "usage: korvale-thumb [--hint H] [--name N] [--max N] [--quality Q] [--photo] [-o OUT] FILE...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string hint, name, out;
    bool name_given = false, photo = false;
    unsigned long max_side = THUMBNAIL_MAX_SIDE, quality = THUMBNAIL_JPEG_QUALITY;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--hint" && (v = value())) hint = v;
        else if (a == "--name" && (v = value())) name = v, name_given = true;
        else if (a == "--max" && (v = value())) max_side = std::stoul(v);
        else if (a == "--quality" && (v = value())) quality = std::stoul(v);
        else if (a == "-o" && (v = value())) out = v;
        else if (a == "--photo") photo = true;
        else if (!a.empty() && a[0] != '-') files.push_back(a);
        else return usage();
    }
    if (files.empty() || quality < 1 || quality > 100) return usage();
    std::error_code ec;
    const bool into_folder = files.size() > 1 || (!out.empty() && fs::is_directory(out, ec));
    const bool is_jpeg = [&] {
        std::string h = hint;
        for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return h == "jpg" || h == "jpeg";
    }();

    int status = 0;
    for (const auto& file : files) {
        Json line = Json::object();
        line["file"] = file;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        if (!read_file(file, *bytes)) {
            line["error"] = "cannot read " + file;
            std::cout << json::dump(line) << "\n";
            status = 1;
            continue;
        }
        line["format"] = normalize_format(hint, name_given ? name : fs::path(file).filename().string(), *bytes);
        const int orientation = read_exif_orientation(*bytes);
        line["orientation"] = orientation;
        auto decoded = decode_image(std::shared_ptr<const std::vector<std::uint8_t>>(bytes));
        if (!decoded) {
            line["error"] = decoded.error();
            std::cout << json::dump(line) << "\n";
            status = 1;
            continue;
        }
        const DecodedImage upright = apply_orientation(*decoded, orientation);
        line["width"] = upright.width();
        line["height"] = upright.height();
        auto thumb = photo ? create_photo_thumbnail(*bytes, upright, is_jpeg)
                           : create_thumbnail(upright, static_cast<std::uint32_t>(max_side),
                                              static_cast<std::uint8_t>(quality));
        if (!thumb) {
            line["error"] = thumb.error().text;
            std::cout << json::dump(line) << "\n";
            status = 1;
            continue;
        }
        const auto [tw, th] = jpeg_size(*thumb);
        line["thumb_width"] = tw;
        line["thumb_height"] = th;
        line["thumb_bytes"] = thumb->size();
        if (!out.empty()) {
            const std::string target = into_folder ? (fs::path(out) / (fs::path(file).filename().string() + ".jpg")).string() : out;
            if (!write_file(target, *thumb)) {
                line["error"] = "cannot write " + target;
                status = 1;
            }
        }
        std::cout << json::dump(line) << "\n";
    }
    return status;
}
