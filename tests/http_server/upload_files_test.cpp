/*
 * Exercises the helpers behind uploads: picking a file extension from the name a client sent,
 * clearing the upload and staging folders, making and comparing tokens, and reading a query
 * parameter. The string helpers run against literal inputs, while both folder sweeps work on real
 * files and symlinks below a TempDir. Staging folders sit directly inside the upload folder, so
 * one test runs the two sweeps back to back to show that neither takes what an upload still holds.
 */
#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <set>

#include "http_server/token.hpp"
#include "http_server/upload_files.hpp"
#include "support/temp_dir.hpp"

using namespace korvale::http_server;
namespace fs = std::filesystem;

// The extension is whatever follows the last dot of the last path component, with both slash kinds
// as separators and only ASCII letters lowered. Anything else falls back to jpg: "photo.png.exe"
// ends in exe, which is not accepted, and "dir.png/name" has its dot in the folder part. A lone
// leading dot marks a hidden file, so ".png" gives jpg while "..png" gives png.
TEST(UploadExtension, KeepsOnlyAcceptedImageExtensions) {
    const struct {
        const char* sent;
        const char* ext;
    } table[] = {
        {"Beach.JPG", "jpg"},    {"scan.TIFF", "tiff"},    {"a.heic", "heic"},      {"x.Webp", "webp"},
        {"p.jpeg", "jpeg"},      {"i.HEIF", "heif"},       {"b.bmp", "bmp"},        {"g.gif", "gif"},
        {"t.tif", "tif"},        {"photo.png.exe", "jpg"}, {"photo", "jpg"},        {"ends.", "jpg"},
        {".png", "jpg"},         {"..png", "png"},         {"unknown", "jpg"},      {"", "jpg"},
        {"../../x.png", "png"},  {"a\\b.TIFF", "tiff"},    {"dir.png/name", "jpg"}, {"dir\\x.gif", "gif"},
        {"a.png/", "jpg"},       {"caf\xc3\xa9.PNG", "png"}, {"x.P\xc3\x8eNG", "jpg"}, {"x.jpg\n", "jpg"},
    };
    for (const auto& row : table) EXPECT_EQ(upload_extension(row.sent), row.ext) << row.sent;
}

TEST(ClearUploadFolder, DeletesFilesDirectlyInsideAndNothingElse) {
    const korvale::testing::TempDir temp("kv-clear");
    const fs::path root = temp.path;
    const fs::path upload = root / "upload", outside = root / "outside";
    fs::create_directories(upload / "sub");
    fs::create_directories(outside / "dir");
    for (const fs::path& p : {upload / "a.jpg", upload / ".hidden", upload / "sub" / "kept.jpg", outside / "target.jpg"})
        std::ofstream(p) << "x";
    // A link is judged by what it points to: this one resolves to a regular file, so the link is
    // removed, while the two below resolve to a directory and to nothing, so they stay.
    fs::create_symlink(outside / "target.jpg", upload / "link-to-file");
    fs::create_symlink(outside / "dir", upload / "link-to-dir");
    fs::create_symlink(root / "missing", upload / "dangling");

    clear_upload_folder(upload);

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(upload)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"sub", "link-to-dir", "dangling"}));
    EXPECT_TRUE(fs::exists(upload / "sub" / "kept.jpg"));
    EXPECT_TRUE(fs::exists(outside / "target.jpg")) << "a link's target is never deleted";
    EXPECT_TRUE(fs::exists(outside / "dir"));

    clear_upload_folder(root / "does-not-exist");  // silently nothing
}

TEST(ClearStagingFolders, TakesOnlyStagingFoldersThatNoUploadHolds) {
    const korvale::testing::TempDir temp("kv-staging");
    const fs::path upload = temp.path / "upload", outside = temp.path / "outside";
    auto held = create_staging_folder(upload);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->path.parent_path(), upload);
    EXPECT_TRUE(is_staging_folder_name(held->path.filename().string()));
    // The file makes the held folder non-empty, so its survival shows that the hold protects the
    // contents too.
    std::ofstream(held->path / "arriving.jpg") << "x";
    const fs::path abandoned = upload / ".staging-left-by-a-crash";
    fs::create_directories(abandoned);
    fs::create_directories(outside);
    fs::create_directories(upload / "sub");
    for (const fs::path& p : {abandoned / "part.jpg", outside / "target.jpg", upload / "sub" / "kept.jpg"})
        std::ofstream(p) << "x";
    // The name alone would qualify this link for the sweep, so only a check of the entry itself
    // keeps the outside folder intact.
    fs::create_directory_symlink(outside, upload / ".staging-link");

    clear_upload_folder(upload);
    clear_staging_folders(upload);
    EXPECT_TRUE(fs::exists(held->path / "arriving.jpg")) << "held by an upload";
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(outside / "target.jpg")) << "a link is never followed";
    EXPECT_TRUE(fs::exists(upload / "sub" / "kept.jpg"));

    const fs::path released = held->path;
    // The hold lives in the open descriptor, not in the folder's name or contents: the same folder
    // survived the previous sweep and goes in the next one.
    held->fd.reset();
    clear_staging_folders(upload);
    EXPECT_FALSE(fs::exists(released));
}

TEST(UploadToken, IsRandomUrlSafeAndComparedWhole) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string t = new_upload_token();
        // 22 characters from a 64-symbol alphabet carry at most 132 bits, so even one repeat among
        // 200 tokens would point to a broken generator.
        ASSERT_EQ(t.size(), 22u);
        for (char c : t) ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 200u);

    const std::string t = "AbCdEfGhIjKlMnOpQrStUv";
    EXPECT_TRUE(tokens_equal(t, t));
    // The near misses differ in the last character, lack the first, or add one at the end, so a
    // comparison that stops early or checks only a prefix fails here.
    EXPECT_FALSE(tokens_equal(t, "AbCdEfGhIjKlMnOpQrStUw"));
    EXPECT_FALSE(tokens_equal(t, "bCdEfGhIjKlMnOpQrStUv"));
    EXPECT_FALSE(tokens_equal(t, t + "x"));
    EXPECT_FALSE(tokens_equal(t, ""));
    EXPECT_FALSE(tokens_equal("", "")) << "an empty expected token admits nobody";
}

TEST(QueryParameter, FindsTheFirstDecodedValue) {
    EXPECT_EQ(query_parameter("t=abc", "t"), "abc");
    // "%2D" decodes to a dash, and the later t=zz is ignored because the first match wins.
    EXPECT_EQ(query_parameter("x=1&t=a%2Db&t=zz", "t"), "a-b");
    // "tt" must not match by prefix, and a bare "t" gives the same empty string as an absent key.
    EXPECT_EQ(query_parameter("tt=1&t", "t"), "");
    EXPECT_EQ(query_parameter("", "t"), "");
    // Names are decoded before they are compared: "%74" is "t".
    EXPECT_EQ(query_parameter("%74=v", "t"), "v");
    // Malformed escapes stay as they were sent: "%zz" is not hexadecimal and "%4" is cut short.
    EXPECT_EQ(query_parameter("t=%zz%4", "t"), "%zz%4");
}
