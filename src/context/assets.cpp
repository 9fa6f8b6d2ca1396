/*
 * Answers request paths from a table of Brotli-compressed files. A path is hashed to a single
 * slot, the entry found there is compared by name, and its data is decompressed for the caller.
 * Serving tries several spellings of the path in turn and takes the content type from the one that
 * matched. The table is only read and is held by pointer, so it must outlive the provider.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "common/handle.hpp"

namespace korvale::context {

// The slots must have been laid out with this same function and seed; changing one without the
// other makes lookups miss.
uint64_t asset_path_hash(uint32_t seed, std::string_view path) {
    uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // The low bits of FNV-1a depend only on the low bits of the seed: fold the high
    // half in, so that every seed gives the table's slots a different spread.
    return h ^ (h >> 32);
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
    Handle<BrotliDecoderState, BrotliDecoderDestroyInstance> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    // The minimum of 64 keeps the size above zero, so the doubling below always makes room: 100
    // bytes of input try 100, 200, 400 and so on.
    std::string out(std::max<size_t>(data.size(), 64), '\0');
    size_t produced = 0;
    const uint8_t* next_in = data.data();
    size_t avail_in = data.size();
    for (;;) {
        // Worked out anew on each pass, because the resize may have moved the buffer. The input
        // position carries over between passes.
        uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
        size_t avail_out = out.size() - produced;
        const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                                          nullptr);
        produced = out.size() - avail_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
            out.resize(produced);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt;  // an error, or a stream that ends too early
    }
}

ContentType content_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "/v1.2/readme" the file has no
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {"application/octet-stream"};
    std::string ext(path.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const struct {
        const char* ext;
        ContentType type;
    } kTypes[] = {
        {"html", {"text/html", true}},        {"htm", {"text/html", true}},
        {"js", {"text/javascript", true}},    {"mjs", {"text/javascript", true}},
        {"css", {"text/css", true}},          {"json", {"application/json", true}},
        {"map", {"application/json", true}},  {"txt", {"text/plain", true}},
        {"svg", {"image/svg+xml", true}},     {"xml", {"application/xml", true}},
        {"webmanifest", {"application/manifest+json", true}},
        {"png", {"image/png"}},               {"jpg", {"image/jpeg"}},
        {"jpeg", {"image/jpeg"}},             {"gif", {"image/gif"}},
        {"webp", {"image/webp"}},             {"ico", {"image/vnd.microsoft.icon"}},
        {"bmp", {"image/bmp"}},               {"avif", {"image/avif"}},
        {"wasm", {"application/wasm"}},       {"woff", {"font/woff"}},
        {"woff2", {"font/woff2"}},            {"ttf", {"font/ttf"}},
        {"otf", {"font/otf"}},
    };
    for (const auto& t : kTypes)
        if (ext == t.ext) return t.type;
    return {"application/octet-stream"};
}

const AssetEntry* AssetProvider::find(std::string_view path) const {
    const auto& t = *table_;
    if (t.slots.empty()) return nullptr;
    // The mask stands in for a modulo only because the slot count is a power of two: 1024 slots
    // give a mask of 1023. One slot is probed, with no search after a collision.
    const int32_t index = t.slots[asset_path_hash(t.seed, path) & (t.slots.size() - 1)];
    if (index < 0 || static_cast<size_t>(index) >= t.entries.size()) return nullptr;
    const AssetEntry& e = t.entries[static_cast<size_t>(index)];
    // A path that is not in the table can still land on a used slot, so the name has to be
    // compared.
    return e.path == path ? &e : nullptr;
}

std::optional<std::string> AssetProvider::get(std::string_view path) const {
    const AssetEntry* e = find(path);
    if (!e) return std::nullopt;
    return brotli_decompress({e->data, e->size});
}

std::vector<std::string_view> AssetProvider::script_hashes(std::string_view) const {
    // The page argument has no effect, and the views point into the table's own storage.
    return {table_->script_hashes.begin(), table_->script_hashes.end()};
}

std::optional<ServedAsset> AssetProvider::serve(std::string_view request_path) const {
    std::string_view rest = request_path;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::string path = "/" + std::string(rest);
    // "/about" tries "/about", "/about.html", "/about/index.html" and "/index.html". An unknown
    // path therefore gets the index page, and nothing is answered only when that cannot be read
    // either. An entry that fails to decompress is passed over like a missing one.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (auto bytes = get(candidate)) return ServedAsset{candidate, std::move(*bytes), content_type_for(candidate)};
    }
    return std::nullopt;
}

}  // namespace korvale::context
