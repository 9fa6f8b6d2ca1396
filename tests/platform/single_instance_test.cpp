#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

using namespace korvale::platform;
using namespace std::chrono_literals;
using korvale::testing::TempDir;
namespace fs = std::filesystem;

namespace {

class Received {
public:
    void add(SecondStart s) {
        std::lock_guard lock(mutex_);
        starts_.push_back(std::move(s));
        cv_.notify_all();
    }
    // Waits (generously) for n starts to have arrived.
    bool wait_for(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return starts_.size() >= n; });
    }
    std::vector<SecondStart> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SecondStart> starts_;
};

// Connects to the guard's socket and sends raw bytes; the connection stays open
// while `hold` runs.
void send_raw(const fs::path& socket_path, const std::string& bytes, const std::function<void()>& hold = {}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    if (hold) hold();
    ::close(fd);
}

}  // namespace

TEST(SingleInstance, LaterStartsAreHandedToTheFirst) {
    TempDir dir;
    Received received;
    auto first = check_single_instance(dir.path, "com.example.test", {"/first", {"prog"}},
                                       [&](SecondStart s) { received.add(std::move(s)); });
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->guard);
    EXPECT_FALSE(first->forwarded);

    const SecondStart later{"/some/dir", {"prog", "--flag", "/a file.jpg", "\xc3\xa9t\xc3\xa9"}};
    auto second = check_single_instance(dir.path, "com.example.test", later, [](SecondStart) { FAIL(); });
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->forwarded);
    EXPECT_FALSE(second->guard);
    auto third = check_single_instance(dir.path, "com.example.test", {"/", {}}, [](SecondStart) {});
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->forwarded);

    ASSERT_TRUE(received.wait_for(2));
    auto starts = received.starts();
    EXPECT_EQ(starts[0].cwd, later.cwd);
    EXPECT_EQ(starts[0].args, later.args);
    EXPECT_EQ(starts[1].cwd, "/");

    // Another name is another instance.
    auto other = check_single_instance(dir.path, "com.example.other", {"/", {}}, [](SecondStart) {});
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->guard);
}

TEST(SingleInstance, TheGuardEndsWithItsOwnerAndLeavesNoStaleSocket) {
    TempDir dir;
    {
        auto first = check_single_instance(dir.path, "app", {"/", {}}, [](SecondStart) {});
        ASSERT_TRUE(first && first->guard);
    }
    // A socket file left behind by an instance that died does not stop the next one.
    { std::ofstream(dir.path / "app.sock") << "stale"; }
    auto next = check_single_instance(dir.path, "app", {"/", {}}, [](SecondStart) {});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->guard);
}

TEST(SingleInstance, BadMessagesAreDroppedAndTheListenerGoesOn) {
    TempDir dir;
    Received received;
    InstanceLimits limits;
    limits.max_message_bytes = 4096;
    limits.read_timeout = 300ms;
    auto first = check_single_instance(dir.path, "app", {"/", {}}, [&](SecondStart s) { received.add(std::move(s)); },
                                       limits);
    ASSERT_TRUE(first && first->guard);
    const fs::path sock = dir.path / "app.sock";
    send_raw(sock, std::string(10000, '['));                       // too long
    send_raw(sock, "not json");                                    // unreadable
    send_raw(sock, R"({"cwd": 5, "args": []})");                   // wrong layout
    send_raw(sock, R"({"cwd": "/x", "args": [)", [] { std::this_thread::sleep_for(1s); });  // never finished in time
    send_raw(sock, "");                                            // connects and says nothing
    auto good = check_single_instance(dir.path, "app", {"/good", {"p"}}, [](SecondStart) {}, limits);
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->forwarded);
    ASSERT_TRUE(received.wait_for(1));
    auto starts = received.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].cwd, "/good");
}

TEST(SingleInstance, MessagesFromAnotherUserAreIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all);  // let the other user reach the socket
    Received received;
    auto first = check_single_instance(dir.path, "app", {"/", {}}, [&](SecondStart s) { received.add(std::move(s)); });
    ASSERT_TRUE(first && first->guard);
    fs::permissions(dir.path / "app.sock", fs::perms::all);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir.path / "app.sock").c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(3);
        const char msg[] = R"({"cwd":"/intruder","args":[]})";
        (void)!::send(fd, msg, sizeof(msg) - 1, MSG_NOSIGNAL);  // the guard may hang up first
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto mine = check_single_instance(dir.path, "app", {"/mine", {}}, [](SecondStart) {});
    ASSERT_TRUE(mine && mine->forwarded);
    ASSERT_TRUE(received.wait_for(1));
    std::this_thread::sleep_for(100ms);
    auto starts = received.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].cwd, "/mine");
}
