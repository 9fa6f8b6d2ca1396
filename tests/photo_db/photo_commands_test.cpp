// Every photo library and file command once through the dispatcher, so that the
// command bodies also run under the sanitizers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <thread>

#include "common/base64.hpp"
#include "common/unique_fd.hpp"
#include "library_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::AppFixture;
using korvale::testing::test_jpeg;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
namespace fs = std::filesystem;

// Calls the commands by name through AppFixture and compares their answers, mostly as exact JSON
// or error text. The first test is one long sequence in which the id, stored path and preview path
// from earlier answers feed later calls, so its steps cannot be reordered freely. The other two
// take the library lock themselves to tell calls that answer without it from calls that must wait
// for it. Each test calls init_photo_database before any other command.
TEST(PhotoCommands, RunThroughTheDispatcher) {
    // Declared before the AppFixture, so it is destroyed after it and the folder outlasts the app.
    korvale::testing::TempHome home;
    const auto jpeg = test_jpeg(64, 48, 6);
    const fs::path source = home.root / "a.jpg";
    korvale::testing::LibraryTest::write(source, jpeg);

    AppFixture f;
    ASSERT_EQ(f.call("init_photo_database").json, "null");
    auto one = f.call("import_photo_from_path", {{"filePath", source.string()}, {"removeSource", true}});
    ASSERT_TRUE(one.ok) << one.json;
    EXPECT_FALSE(fs::exists(source));
    const Json photo = *json::parse(one.json);
    const std::string id = photo["id"];
    // The file is 64 x 48 with orientation 6, a quarter turn, so the upright width is 48.
    EXPECT_EQ(photo["width"], 48);

    const std::string data = base64::encode(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    auto two = f.call("upload_photo", {{"request", {{"original_name", "b.jpg"}, {"data", data}, {"format", "JPEG"}}}});
    ASSERT_TRUE(two.ok) << two.json;
    // Three characters without padding are not valid base64. The refused upload adds no photo,
    // which the total below relies on.
    EXPECT_EQ(f.call("upload_photo", {{"request", {{"original_name", "b.jpg"}, {"data", "abc"}, {"format", "jpg"}}}})
                  .text(),
              "Failed to upload photo: Invalid image data");

    const std::string stored = photo["file_path"];
    // The first path is a file already in the library and is imported again as a new photo; the
    // second does not exist and is left out of the answer without failing the batch.
    auto batch = f.call("import_photos_batch", {{"filePaths", {stored, (home.root / "none.jpg").string()}}});
    ASSERT_TRUE(batch.ok) << batch.json;
    EXPECT_EQ(json::parse(batch.json)->size(), 1u);

    auto preview = f.call("get_large_thumbnail", {{"photoId", id}, {"force", true}});
    ASSERT_TRUE(preview.ok) << preview.json;
    const auto bytes = korvale::testing::LibraryTest::read(preview.text());
    // The preview's path goes back in as input, and the decoded answer must equal the file byte
    // for byte.
    EXPECT_EQ(base64::decode(f.call("read_file_as_base64", {{"filePath", preview.text()}}).text()),
              std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(f.call("read_file_as_base64", {{"filePath", "/nowhere"}}).text(),
              "Failed to read file /nowhere: No such file or directory (os error 2)");
    const auto png = base64::decode(f.call("read_image_as_png_base64", {{"filePath", stored}}).text());
    ASSERT_TRUE(png);
    // A PNG signature starts with one non-text byte, so the letters are at positions 1 to 3.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(f.call("read_image_as_png_base64", {{"filePath", "/nowhere"}}).text(),
              "Failed to read file /nowhere: No such file or directory (os error 2)");
    // An absent file is an ordinary answer here, not an error as it is for the read commands.
    EXPECT_EQ(f.call("get_file_metadata", {{"filePath", "/nowhere"}}).json,
              R"({"modified_time_ms":0,"size_bytes":0,"exists":false})");
    EXPECT_EQ(f.call("check_thumbnail_file", {{"thumbnailPath", "/nowhere"}}).json, "false");
    EXPECT_EQ(json::parse(f.call("debug_photo_paths").json)->size(), 3u);

    EXPECT_EQ(f.call("record_photo_selection", {{"photoId", id}}).json, "null");
    EXPECT_EQ(f.call("record_print_operation", {{"request", {{"photo_id", id}, {"score", 3}}}}).json, "null");
    auto list = json::parse(f.call("get_all_photos").json);
    ASSERT_TRUE(list);
    // One path import, one upload and one batch import; the failed calls added nothing.
    EXPECT_EQ((*list)["total_count"], 3);
    EXPECT_EQ(f.call("delete_photo", {{"photoId", id}}).json, "null");
    // The answer is the number of photos removed: three less the one just deleted.
    EXPECT_EQ(f.call("delete_all_photos").json, "2");
    EXPECT_EQ(f.call("get_all_photos").json, R"({"photos":[],"total_count":0,"total_size":0})");
}

// A FIFO nobody writes to, a socket and a device: every command that reads a
// caller's path refuses them at once, before the library lock, naming the path;
// a batch skips them as it skips unreadable files. A command that blocked would
// meet the call's 30 s watchdog ("no answer").
TEST(PhotoCommands, PathsThatNameNoRegularFileAreRefusedWithoutHoldingTheLibrary) {
    korvale::testing::TempHome home;
    const std::string fifo = home.path("pipe.jpg"), socket = home.path("socket.jpg");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is left alone, so the path stays NUL-terminated; a
    // longer one would be cut short.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Binding is what creates the socket file; nothing needs to listen on it.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string a = home.path("a.jpg"), b = home.path("b.jpg");
    korvale::testing::LibraryTest::write(a, test_jpeg(64, 48));
    korvale::testing::LibraryTest::write(b, test_jpeg(32, 32));

    AppFixture f;
    ASSERT_EQ(f.call("init_photo_database").json, "null");
    auto library = f.app->states().get<PhotoDbState>();
    // Runs on across the loop, since all three paths share one library: 2, 4, then 6.
    int stored = 0;
    for (const std::string& path : {fifo, socket, std::string("/dev/zero")}) {
        const std::string refused = path + " is not a regular file";
        const struct {
            const char* cmd;
            std::string answer;
        } cases[] = {
            {"import_photo_from_path", "Failed to import photo: IO error: " + refused},
            {"read_file_as_base64", "Failed to read file " + path + ": " + refused},
            {"read_image_as_png_base64", "Failed to read file " + path + ": " + refused},
        };
        const std::string warning = "Warning: Failed to process photo: Failed to read file " + path + ": " + refused + "\n";
        {
            // While this lock is held, a command that needed it could not answer. Getting the
            // refusals inside this scope shows that the path is checked first.
            auto held = library->lock_blocking();
            for (const auto& c : cases) {
                const auto r = f.call(c.cmd, {{"filePath", path}});
                EXPECT_FALSE(r.ok) << c.cmd;
                EXPECT_EQ(r.text(), c.answer) << c.cmd;
            }
            // Googletest allows one stderr capture at a time, so each must be collected before the
            // next begins.
            CaptureStderr();
            EXPECT_EQ(f.call("import_photos_batch", {{"filePaths", {path}}}).json, "[]");
            EXPECT_EQ(GetCapturedStderr(), warning);
        }
        CaptureStderr();
        // The refused path sits between two good ones, so a count of 2 shows that the batch
        // carries on after a failure. This call stores photos and therefore runs after the lock is
        // released.
        const auto batch = f.call("import_photos_batch", {{"filePaths", {a, path, b}}});
        EXPECT_EQ(GetCapturedStderr(), warning);
        ASSERT_TRUE(batch.ok) << batch.json;
        EXPECT_EQ(json::parse(batch.json)->size(), 2u) << path;
        stored += 2;
        auto list = json::parse(f.call("get_all_photos").json);
        ASSERT_TRUE(list) << path;
        EXPECT_EQ((*list)["total_count"], stored) << path;
    }

    // A batch's warnings follow its paths, whatever each failure's reason.
    const std::string missing = home.path("missing.jpg"), folder = home.path("folder.jpg");
    // A folder can be opened but not read, which gives a different reason from the absent file and
    // the FIFO.
    fs::create_directory(folder);
    CaptureStderr();
    const auto mixed = f.call("import_photos_batch", {{"filePaths", {missing, fifo, a, folder, "/dev/zero"}}});
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: Failed to process photo: Failed to read file " + missing +
                  ": No such file or directory (os error 2)\n"
                  "Warning: Failed to process photo: Failed to read file " + fifo + ": " + fifo +
                  " is not a regular file\n"
                  "Warning: Failed to process photo: Failed to read file " + folder +
                  ": Is a directory (os error 21)\n"
                  "Warning: Failed to process photo: Failed to read file /dev/zero: /dev/zero is not a regular file\n");
    ASSERT_TRUE(mixed.ok) << mixed.json;
    // Of the five paths only a is an image; it gives no warning, and the other four keep their
    // order around it.
    EXPECT_EQ(json::parse(mixed.json)->size(), 1u);
}

// A path import reads, and with removeSource removes, the file its path names once
// the library is its own: calls that wait for the lock take nothing before it.
TEST(PhotoCommands, APathImportTakesTheFileItsPathNamesOnceTheLibraryIsHeld) {
    korvale::testing::TempHome home;
    AppFixture f;
    ASSERT_EQ(f.call("init_photo_database").json, "null");
    auto library = f.app->states().get<PhotoDbState>();
    const auto waiting = [&](size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls because the calls queue on other threads. The deadline turns a call that never
        // queues into a failed assertion instead of a hang.
        while (library->mutex().waiters_for_test() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return library->mutex().waiters_for_test() == n;
    };
    const auto import = [&](const std::string& path) {
        // A deferred task would not start until get() and would never be seen waiting, so a thread
        // is forced. The path is captured by copy because the task outlives this call's parameter.
        return std::async(std::launch::async, [&f, path] {
            return f.call("import_photo_from_path", {{"filePath", path}, {"removeSource", true}});
        });
    };

    // One file imported twice at once, as a repeated upload event would: one photo,
    // and the second call finds no file.
    const std::string once = home.path("once.jpg");
    korvale::testing::LibraryTest::write(once, test_jpeg(64, 48));
    // Declared outside the lock's scope: these futures block in their destructors until the call
    // ends, so on an early return the lock must be released first.
    std::future<korvale::testing::Reply> first, second;
    {
        auto held = library->lock_blocking();
        first = import(once);
        // Waiting for the first call to queue before starting the second fixes their order, on
        // which the expected results depend.
        ASSERT_TRUE(waiting(1));
        second = import(once);
        ASSERT_TRUE(waiting(2));
        // Started while both calls are still blocked, so it covers everything they print after the
        // lock is released.
        CaptureStderr();
    }
    // Both calls must finish before the capture is collected, or late output would be missed.
    const auto r1 = first.get(), r2 = second.get();
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(r1.ok) << r1.json;
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(r2.text(), "Failed to import photo: IO error: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(once));
    EXPECT_EQ((*json::parse(f.call("get_all_photos").json))["total_count"], 1);

    // A new file given to the path while its import waits is the one imported and removed.
    const std::string replaced = home.path("replaced.jpg"), fresh = home.path("fresh.tmp");
    korvale::testing::LibraryTest::write(replaced, test_jpeg(64, 48));
    korvale::testing::LibraryTest::write(fresh, test_jpeg(20, 30));
    std::future<korvale::testing::Reply> waited;
    {
        auto held = library->lock_blocking();
        waited = import(replaced);
        ASSERT_TRUE(waiting(1));
        // The rename swaps the file under the path in one step, so at no moment is the path empty.
        // The 20 x 30 size below proves that the new file was read.
        fs::rename(fresh, replaced);
    }
    const auto r3 = waited.get();
    ASSERT_TRUE(r3.ok) << r3.json;
    const Json photo = *json::parse(r3.json);
    EXPECT_EQ(photo["width"], 20);
    EXPECT_EQ(photo["height"], 30);
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_EQ((*json::parse(f.call("get_all_photos").json))["total_count"], 2);

    // A path that became a FIFO while its import waited is refused without blocking.
    const std::string turned = home.path("turned.jpg");
    korvale::testing::LibraryTest::write(turned, test_jpeg(64, 48));
    {
        auto held = library->lock_blocking();
        waited = import(turned);
        ASSERT_TRUE(waiting(1));
        // mkfifo fails on an existing name, so the image has to go first.
        fs::remove(turned);
        ASSERT_EQ(::mkfifo(turned.c_str(), 0600), 0);
    }
    const auto r4 = waited.get();
    EXPECT_EQ(r4.text(), "Failed to import photo: IO error: " + turned + " is not a regular file");
    // A refused import leaves the path in place even though removeSource was set.
    EXPECT_TRUE(fs::exists(turned));
    EXPECT_EQ((*json::parse(f.call("get_all_photos").json))["total_count"], 2);
}
