// The front end's files, packed into the program at build time: one Brotli
// stream per file, found by exact path through a perfect-hash index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::context {

struct AssetEntry {
    std::string_view path;      // "/index.html": leading "/", case as built
    const unsigned char* data;  // one complete Brotli stream
    size_t size;
};

struct AssetTable {
    std::span<const AssetEntry> entries;
    std::span<const int32_t> slots;  // index slot -> entry, or -1; a power of two long
    uint32_t seed;
    std::span<const std::string_view> script_hashes;  // 'sha256-...' of each module script, by path
};

// The table generated from the front end's build output, and the default
// window icon (256 x 256 straight RGBA rows).
const AssetTable& embedded_asset_table();
std::span<const unsigned char> embedded_icon_rgba();
inline constexpr int kIconSize = 256;

uint64_t asset_path_hash(uint32_t seed, std::string_view path);

// The decompressed bytes, or nothing when the data is not one complete, valid stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

struct ContentType {
    std::string_view mime;
    bool text = false;  // served with "; charset=utf-8"
};
// By the file's extension; unknown kinds are application/octet-stream.
ContentType content_type_for(std::string_view path);

struct ServedAsset {
    std::string path;  // the entry that answered
    std::string bytes;
    ContentType type;
};

class AssetProvider {
public:
    explicit AssetProvider(const AssetTable& table) : table_(&table) {}

    // Called once the windows exist; there is nothing to prepare.
    void setup() const {}
    // Exact, case-sensitive lookup.
    const AssetEntry* find(std::string_view path) const;
    // The decompressed file, decompressed anew on each call.
    std::optional<std::string> get(std::string_view path) const;
    std::span<const AssetEntry> entries() const { return table_->entries; }
    // The global script hashes, then the page's own (there are none).
    std::vector<std::string_view> script_hashes(std::string_view page) const;
    // A request path of the app's origin: the exact path, then with ".html",
    // then with "/index.html", then "/index.html".
    std::optional<ServedAsset> serve(std::string_view request_path) const;

private:
    const AssetTable* table_;
};

}  // namespace korvale::context
