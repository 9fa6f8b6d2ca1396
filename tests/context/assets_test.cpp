/*
 * Checks the embedded front-end assets and the code that serves them. The EmbeddedAssets tests
 * compare the built-in table with the build output on disk, read by dist_files. The AssetServing
 * tests mostly use small tables of their own, built by TestTable from streams that brotli
 * compresses, so that fallbacks and damaged data can be set up at will. find matches a path
 * exactly, whereas serve tries several paths in turn.
 */
#include <brotli/encode.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "context/assets.hpp"

using namespace korvale::context;
namespace fs = std::filesystem;

namespace {

// Opened as binary so the bytes stay as they are; a file that can't be opened reads as empty.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The front end's build output that this program was built from.
std::map<std::string, std::string> dist_files() {
    // Keys have the form the asset table uses: a leading "/" and forward slashes, relative to the
    // build folder. The map also keeps them in path order.
    std::map<std::string, std::string> files;
    const fs::path dist = KORVALE_FRONTEND_DIST;
    for (const auto& e : fs::recursive_directory_iterator(dist))
        if (e.is_regular_file()) files["/" + fs::relative(e.path(), dist).generic_string()] = read_file(e.path());
    return files;
}

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // Goes in as the room available and comes back as the number of bytes written, to which the
    // buffer is then cut.
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A table over our own entries, indexed the way the build indexes it.
struct TestTable {
    // These own the bytes that entries point into, so they must stay unchanged for as long as the
    // table is used.
    std::vector<std::string> paths, streams;
    std::vector<AssetEntry> entries;
    std::vector<int32_t> slots;
    AssetTable table{};

    // Tries seeds from 0 upward until every path has a slot of its own. There are 16 slots, so the
    // search ends only for at most 16 paths, all different: equal paths hash alike under each
    // seed.
    explicit TestTable(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, stream] : files) {
            paths.push_back(path);
            streams.push_back(stream);
        }
        // A separate loop, run once all strings are in place: adding to streams can move them and
        // would leave earlier pointers dangling.
        for (size_t i = 0; i < paths.size(); ++i)
            entries.push_back({paths[i], reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size()});
        for (uint32_t seed = 0;; ++seed) {
            slots.assign(16, -1);
            bool clash = false;
            for (size_t i = 0; i < paths.size() && !clash; ++i) {
                // The mask 15 keeps the hash within the 16 slots. A slot holds the index of its
                // entry, or -1 while free; after a clash the half-filled slots are cleared for the
                // next seed.
                auto& s = slots[asset_path_hash(seed, paths[i]) & 15];
                clash = s != -1;
                s = static_cast<int32_t>(i);
            }
            if (!clash) {
                table = AssetTable{entries, slots, seed, {}};
                return;
            }
        }
    }
};

}  // namespace

// Equal counts and a lookup in both directions show that the table has no file too few and none
// too many.
TEST(EmbeddedAssets, EveryBuiltFileIsServedByteIdentical) {
    const auto files = dist_files();
    ASSERT_FALSE(files.empty());
    AssetProvider provider(embedded_asset_table());
    EXPECT_EQ(provider.entries().size(), files.size());
    for (const auto& [path, bytes] : files) {
        auto got = provider.get(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(got->size(), bytes.size()) << path;
        // Compared inside EXPECT_TRUE so that a failure prints the path and not two whole files.
        EXPECT_TRUE(*got == bytes) << path;
    }
    for (const auto& e : provider.entries()) EXPECT_TRUE(files.count(std::string(e.path))) << e.path;
}

// Unlike serve, find adds no leading "/", ignores no closing one and knows nothing of folders:
// anything but the exact path gives a null pointer.
TEST(EmbeddedAssets, LookupIsExactAndCaseSensitive) {
    AssetProvider provider(embedded_asset_table());
    ASSERT_TRUE(provider.find("/index.html"));
    ASSERT_TRUE(provider.find("/splashscreen.html"));
    for (const char* path : {"index.html", "/INDEX.html", "/Index.html", "/index.html/", "/assets/", "/assets", "",
                             "/index.htm", "//index.html"})
        EXPECT_EQ(provider.find(path), nullptr) << path;
}

TEST(EmbeddedAssets, ScriptHashesAreTheModuleScriptsInPathOrder) {
    std::vector<std::pair<std::string, std::string>> scripts;
    // The length check comes first because size() - 3 would wrap around for a shorter path.
    for (const auto& [path, bytes] : dist_files())
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) scripts.emplace_back(path, bytes);
    std::sort(scripts.begin(), scripts.end());
    AssetProvider provider(embedded_asset_table());
    const auto hashes = provider.script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), scripts.size());
    for (size_t i = 0; i < scripts.size(); ++i) {
        // The expected digest is worked out here with GLib from the uncompressed file on disk,
        // independently of the provider.
        guint8 digest[32];
        gsize len = sizeof(digest);
        GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
        g_checksum_update(sum, reinterpret_cast<const guchar*>(scripts[i].second.data()), scripts[i].second.size());
        g_checksum_get_digest(sum, digest, &len);
        g_checksum_free(sum);
        gchar* b64 = g_base64_encode(digest, len);
        EXPECT_EQ(hashes[i], "'sha256-" + std::string(b64) + "'");
        // 32 digest bytes make 44 Base64 characters; with the 8 of 'sha256- and the closing quote
        // that is 53.
        EXPECT_EQ(hashes[i].size(), 53u);
        g_free(b64);
    }
}

TEST(EmbeddedAssets, DefaultIconIsTransparentInTheCornersAndOpaqueInside) {
    const auto icon = embedded_icon_rgba();
    ASSERT_EQ(icon.size(), 256u * 256u * 4u);
    // Pixels lie row by row with four bytes each, alpha last: for (128, 128) the index is (128 *
    // 256 + 128) * 4 + 3 = 131587.
    auto alpha = [&](int x, int y) { return icon[(size_t(y) * 256 + x) * 4 + 3]; };
    for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}}) EXPECT_EQ(alpha(x, y), 0);
    EXPECT_EQ(alpha(128, 128), 255);
    EXPECT_EQ(alpha(128, 8), 255);  // inside the disc near its edge
}

// The order is the path itself, then with ".html", then with "/index.html", then the entry page.
// The result names the asset that was served, not the one requested, so /icon.png reports
// /index.html.
TEST(AssetServing, FallsBackThroughHtmlIndexAndTheEntryPage) {
    TestTable t({{"/index.html", brotli("entry")},
                 {"/about.html", brotli("about")},
                 {"/docs/index.html", brotli("docs")},
                 {"/broken.js", "not a brotli stream"},
                 {"/app.js", brotli("code")}});
    AssetProvider provider(t.table);
    const struct {
        const char* request;
        const char* served;
        const char* bytes;
    } cases[] = {
        {"/app.js", "/app.js", "code"},
        {"app.js", "/app.js", "code"},              // a request path without its leading "/"
        {"/about", "/about.html", "about"},         // with ".html"
        {"/docs", "/docs/index.html", "docs"},      // with "/index.html"
        {"/", "/index.html", "entry"},              // the empty path is the entry page
        {"", "/index.html", "entry"},
        {"/icon.png", "/index.html", "entry"},      // missing: the entry page
        {"/APP.js", "/index.html", "entry"},        // case counts
        {"/broken.js", "/index.html", "entry"},     // a bad stream counts as missing
    };
    for (const auto& c : cases) {
        auto got = provider.serve(c.request);
        ASSERT_TRUE(got) << c.request;
        EXPECT_EQ(got->path, c.served) << c.request;
        EXPECT_EQ(got->bytes, c.bytes) << c.request;
    }
    TestTable no_entry({{"/app.js", brotli("code")}});
    // Without an entry page the last fallback fails too, and the result is empty.
    EXPECT_FALSE(AssetProvider(no_entry.table).serve("/missing"));
}

TEST(AssetServing, BrotliStreamsMustBeWholeAndValid) {
    const std::string big(3 << 20, 'k');  // grows the output buffer several times
    const std::string stream = brotli(big);
    // Makes a view, not a copy. The temporary strings passed below last until the end of their
    // full expression, which covers the call to brotli_decompress.
    auto as_span = [](const std::string& s) {
        return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    auto whole = brotli_decompress(as_span(stream));
    ASSERT_TRUE(whole);
    EXPECT_TRUE(*whole == big);
    EXPECT_FALSE(brotli_decompress(as_span(stream.substr(0, stream.size() - 1))));  // cut short
    EXPECT_FALSE(brotli_decompress(as_span(stream + "x")));                           // bytes after the end
    EXPECT_FALSE(brotli_decompress(as_span(std::string("\xff\xff\xff\xff", 4))));
    auto empty = brotli_decompress(as_span(brotli("")));
    // An empty payload is a success that holds no bytes, distinct from the empty result of a
    // failed stream.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(AssetServing, ContentTypesByKind) {
    // The extension counts in either case, as /LOGO.PNG shows, and only within the last path
    // segment: the dot in /v1.2/file starts none. Unknown kinds are application/octet-stream and
    // not text, while SVG and JSON do count as text.
    const struct {
        const char* path;
        const char* mime;
        bool text;
    } cases[] = {
        {"/index.html", "text/html", true},       {"/assets/index-AbC.js", "text/javascript", true},
        {"/assets/x.mjs", "text/javascript", true}, {"/assets/index.css", "text/css", true},
        {"/logo.png", "image/png", false},        {"/favicon.ico", "image/vnd.microsoft.icon", false},
        {"/LOGO.PNG", "image/png", false},        {"/a.wasm", "application/wasm", false},
        {"/icon.svg", "image/svg+xml", true},     {"/data.json", "application/json", true},
        {"/README", "application/octet-stream", false}, {"/v1.2/file", "application/octet-stream", false},
    };
    for (const auto& c : cases) {
        const auto t = content_type_for(c.path);
        EXPECT_EQ(t.mime, c.mime) << c.path;
        EXPECT_EQ(t.text, c.text) << c.path;
    }
}

// Seeds that differ only above the slot bits still spread the paths differently, so
// the build's seed search is not limited to as many layouts as the table has slots.
TEST(EmbeddedAssets, HighSeedBitsReachTheSlotBits) {
    for (const std::string_view path : {"index.html", "assets/index-B7wTrYSU.js", "logo.png"}) {
        std::set<uint64_t> slots;
        // Steps of 32 leave the low five bits of all 64 seeds at zero. If only those bits reached
        // the slot number, which is also five bits wide, the set would hold a single slot.
        for (uint32_t seed = 0; seed < 32 * 64; seed += 32) slots.insert(asset_path_hash(seed, path) & 31);
        EXPECT_GT(slots.size(), 8u) << path;
    }
}
