/*
 * Checks that one start per folder and name becomes the running instance and that later starts of
 * the same user hand it their working folder and arguments over a Unix socket. The tests play
 * several starts within one process: the first result is kept alive because its guard keeps the
 * name taken, and its callback fills a Received that the test waits on. Raw clients and forked
 * processes of another user act as peers whose messages must be dropped or who must be sent
 * nothing. One test covers the choice of the runtime folder instead. Whatever needs another user
 * runs only as root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <optional>
#include <thread>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

using namespace korvale::platform;
using namespace std::chrono_literals;
using korvale::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Collects the starts reported by a guard's callback, which may run on another thread than the
// test; the mutex covers every access to the list.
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
        // The condition is tested before waiting, so starts that came earlier count, and more than
        // n are fine too. The answer is false only when 30 seconds pass without enough of them.
        return cv_.wait_for(lock, 30s, [&] { return starts_.size() >= n; });
    }
    // Returns a copy, so the test can read it without the lock while more starts may arrive.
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
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    if (!bytes.empty()) {
        // The guard may hang up on a bad peer. MSG_NOSIGNAL turns that into an error result, where
        // a SIGPIPE would kill the whole test program.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Runs before the close, so the guard meets a silent peer and not the end of the stream.
    if (hold) hold();
    ::close(fd);
}

}  // namespace

TEST(SingleInstance, LaterStartsAreHandedToTheFirst) {
    TempDir dir;
    Received received;
    // The result has to stay in scope for the whole test: destroying the guard would free the
    // name, and the next start would become the instance.
    auto first = check_single_instance(dir.path, "com.example.test", {"/first", {"prog"}},
                                       [&](SecondStart s) { received.add(std::move(s)); });
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->guard);
    EXPECT_FALSE(first->forwarded);

    // A space, a leading dash and non-ASCII UTF-8 bytes have to arrive unchanged and as separate
    // arguments.
    const SecondStart later{"/some/dir", {"prog", "--flag", "/a file.jpg", "\xc3\xa9t\xc3\xa9"}};
    // The callback belongs to a start that becomes the instance. This one is forwarded, so its own
    // callback must never run.
    auto second = check_single_instance(dir.path, "com.example.test", later, [](SecondStart) { FAIL(); });
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->forwarded);
    EXPECT_FALSE(second->guard);
    auto third = check_single_instance(dir.path, "com.example.test", {"/", {}}, [](SecondStart) {});
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->forwarded);

    // Being forwarded does not mean that the callback has already run, so wait before looking at
    // the list.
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
        // The guard lives only to the end of this block, which frees the name for the start below.
        auto first = check_single_instance(dir.path, "app", {"/", {}}, [](SecondStart) {});
        ASSERT_TRUE(first && first->guard);
    }
    // A socket file left behind by an instance that died does not stop the next one.
    { std::ofstream(dir.path / "app.sock") << "stale"; }
    // A Unix socket cannot be bound to a path that exists, so becoming the instance here means
    // that the leftover file was cleared away.
    auto next = check_single_instance(dir.path, "app", {"/", {}}, [](SecondStart) {});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->guard);
}

TEST(SingleInstance, BadMessagesAreDroppedAndTheListenerGoesOn) {
    TempDir dir;
    Received received;
    InstanceLimits limits;
    // Small limits make the bad messages below cross them quickly: 10000 bytes against 4096, and a
    // pause of 1 s against a timeout of 300 ms.
    limits.max_message_bytes = 4096;
    limits.read_timeout = 300ms;
    auto first = check_single_instance(dir.path, "app", {"/", {}}, [&](SecondStart s) { received.add(std::move(s)); },
                                       limits);
    ASSERT_TRUE(first && first->guard);
    const fs::path sock = dir.path / "app.sock";
    send_raw(sock, std::string(10000, '['));                       // too long
    send_raw(sock, "not json");                                    // unreadable
    send_raw(sock, R"({"cwd": 5, "args": []})");                   // wrong layout
    // The connection stays open after half a message, so only the read timeout can free the
    // listener from it.
    send_raw(sock, R"({"cwd": "/x", "args": [)", [] { std::this_thread::sleep_for(1s); });  // never finished in time
    send_raw(sock, "");                                            // connects and says nothing
    // Sent after the bad messages: its arrival shows that the listener outlived them, and the
    // count of exactly one shows that none of them was taken for a start.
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
    // Connecting needs write permission on the socket file. With that granted, file modes cannot
    // be what stops the other user, and the guard itself has to ignore the message.
    fs::permissions(dir.path / "app.sock", fs::perms::all);
    pid_t child = ::fork();
    // The child leaves through _exit on every path. A normal return would run the destructors it
    // inherited, such as that of the temporary folder, and go on with the tests a second time.
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir.path / "app.sock").c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(3);
        // The size less one leaves the terminating zero out of the message.
        const char msg[] = R"({"cwd":"/intruder","args":[]})";
        (void)!::send(fd, msg, sizeof(msg) - 1, MSG_NOSIGNAL);  // the guard may hang up first
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 2 means that the user could not be changed and 3 that the connection failed. Only 0 shows
    // that the foreign peer really reached the socket, without which the test would prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto mine = check_single_instance(dir.path, "app", {"/mine", {}}, [](SecondStart) {});
    ASSERT_TRUE(mine && mine->forwarded);
    ASSERT_TRUE(received.wait_for(1));
    // Gives a foreign message that was wrongly accepted time to turn up before the list is
    // counted.
    std::this_thread::sleep_for(100ms);
    auto starts = received.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].cwd, "/mine");
}

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A null value removes the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copies the old text, since the pointer from getenv may not survive the setenv or
        // unsetenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was unset before is removed again, not left behind as an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// Holds an exclusive lock on a file of ours, as a running instance does.
class UniqueLock {
public:
    // flock belongs to the open file and not to the process, so this lock also shuts out another
    // open of the same path within this test program.
    explicit UniqueLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // LOCK_NB makes a lock that is already taken fail the test at once, where waiting would
        // hang it.
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor releases the lock.
    ~UniqueLock() { ::close(fd_); }
    // A copy would close the same descriptor twice and drop the lock early.
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

private:
    int fd_;
};

// A process of another user (nobody) that, in `dir`, listens on app.sock and,
// when asked, holds its own lock file app.lock. It counts the bytes it
// receives; finish() stops it and answers that count.
class ForeignListener {
public:
    ForeignListener(const fs::path& dir, bool own_lock) {
        // The child reports on `ready` that it is listening; the parent ends the child by closing
        // its end of `stop`. Each side closes the ends it does not use, as an open spare copy
        // would hide the end of the pipe from the reader.
        int ready[2], stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            ::_exit(run(dir, own_lock, ready[1], stop[0]));
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char c = 0;
        // Blocks until the child writes its byte or exits. A child that fails early closes the
        // pipe, read returns 0 and started_ stays false.
        started_ = ::read(ready[0], &c, 1) == 1 && c == 'r';
        ::close(ready[0]);
    }
    bool started() const { return started_; }
    // Bytes received, or -1 when the process failed.
    int finish() {
        // Also covers a failed fork and a second call, such as the destructor's after an explicit
        // finish().
        if (pid_ <= 0) return -1;
        ::close(stop_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // Exit codes from 100 up are the failures that run() returns; those below are a byte
        // count.
        if (!WIFEXITED(status) || WEXITSTATUS(status) >= 100) return -1;
        return WEXITSTATUS(status);
    }
    ~ForeignListener() { (void)finish(); }

private:
    // Runs in the child, and its return value becomes the exit status, which is the only way the
    // result gets back to the parent.
    static int run(const fs::path& dir, bool own_lock, int ready, int stop) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
        if (own_lock) {
            // This descriptor is left open on purpose: the lock lasts until the process exits.
            int lock = ::open((dir / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 101;
        }
        int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir / "app.sock").c_str(), sizeof(addr.sun_path) - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 8) != 0)
            return 102;
        ::chmod(addr.sun_path, 0777);
        // Written only after listen, so once the parent has read it, connections are accepted.
        if (::write(ready, "r", 1) != 1) return 103;
        int received = 0;
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) return 104;
            // `stop` never carries data: closing it raises a hang-up, hence the test for any
            // event. The cap keeps the count below the failure codes and within the 8 bits of an
            // exit status, where 4096 bytes would otherwise read as 0.
            if (fds[1].revents) return std::min(received, 99);
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            char buf[4096];
            pollfd p{client, POLLIN, 0};
            // Reads until the peer closes or says nothing for 2 seconds, so one idle client cannot
            // hold the process forever.
            while (::poll(&p, 1, 2000) > 0) {
                ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                received += static_cast<int>(n);
            }
            ::close(client);
        }
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    bool started_ = false;
};

}  // namespace

TEST(SingleInstance, TheRuntimeFolderIsOnlyAFolderNobodyElseCanWriteTo) {
    TempDir base;
    const fs::path fallback = "/tmp/korvale-" + std::to_string(::geteuid());
    auto folder = [&](const char* name, fs::perms perms) {
        const fs::path p = base.path / name;
        fs::create_directory(p);
        // Set separately, because the mode of a newly created folder is subject to the umask.
        fs::permissions(p, perms);
        return p.string();
    };
    using P = fs::perms;
    const std::string own = folder("own", P::owner_all);
    // Others may read this folder. Only write access for someone else rules a folder out.
    const std::string readable = folder("readable", P::owner_all | P::group_read | P::group_exec | P::others_read |
                                                        P::others_exec);
    const std::string shared = folder("shared", P::all);
    // The sticky bit stops others from deleting our files but not from creating their own, so such
    // a folder is refused as well.
    const std::string sticky = folder("sticky", P::all | P::sticky_bit);
    const std::string group = folder("group", P::owner_all | P::group_all);
    { std::ofstream(base.path / "file") << "x"; }
    const struct {
        // Without a value the variable is unset for that row.
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {own, own},
        {readable, readable},
        {shared, fallback.string()},
        {sticky, fallback.string()},
        {group, fallback.string()},
        {(base.path / "file").string(), fallback.string()},
        {(base.path / "missing").string(), fallback.string()},
        {"relative/dir", fallback.string()},
        {std::nullopt, fallback.string()},
    };
    for (const auto& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.value ? c.value->c_str() : nullptr);
        auto dir = paths::runtime_dir();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(dir->string(), c.expected) << c.value.value_or("(unset)");
    }
    if (::geteuid() == 0) {  // a folder of another user, however private, is not ours
        const std::string other = folder("other", P::owner_all);
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        ScopedEnv env("XDG_RUNTIME_DIR", other.c_str());
        EXPECT_EQ(paths::runtime_dir()->string(), fallback.string());
    }
}

TEST(SingleInstance, AnotherUsersLockOrListenerNeverHearsOfALaterStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a listener as another user";
    const struct {
        // In the first case the stranger has created and locked app.lock. In the second the lock
        // is ours, as if an instance of this user were running, but the socket at its place
        // belongs to the stranger.
        const char* setup;
        bool foreign_lock;      // the lock file is the other user's (and held by it)
        bool becomes_instance;  // this start takes over as the running instance
    } cases[] = {
        {"the other user's lock and socket", true, true},
        {"our held lock, the other user's socket", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        TempDir dir;
        fs::permissions(dir.path, fs::perms::all);  // the other user may create files here
        std::optional<UniqueLock> held;
        // Taken before the stranger starts, and only when the lock is to be ours; otherwise the
        // stranger must be the one to create the file.
        if (!c.foreign_lock) held.emplace(dir.path / "app.lock");
        ForeignListener stranger(dir.path, c.foreign_lock);
        ASSERT_TRUE(stranger.started());
        Received received;
        InstanceLimits limits;
        limits.connect_wait = 300ms;
        auto check = check_single_instance(dir.path, "app", {"/secret-cwd", {"korvale", "SECRET-ARG"}},
                                           [&](SecondStart s) { received.add(std::move(s)); }, limits);
        ASSERT_TRUE(check) << check.error();
        // Nothing is forwarded in either case. With our own lock held, the start cannot take over
        // either, so it ends with neither a guard nor a forward, and that is still a valid result
        // and not an error.
        EXPECT_FALSE(check->forwarded);
        EXPECT_EQ(static_cast<bool>(check->guard), c.becomes_instance);
        if (c.becomes_instance) {  // and answers this user's later starts
            struct stat st {};
            ASSERT_EQ(::stat((dir.path / "app.lock").c_str(), &st), 0);
            // The stranger created this file, so an owner equal to this user means that it was
            // replaced and not merely opened.
            EXPECT_EQ(st.st_uid, ::geteuid());
            auto later = check_single_instance(dir.path, "app", {"/later", {}}, [](SecondStart) {}, limits);
            ASSERT_TRUE(later && later->forwarded);
            ASSERT_TRUE(received.wait_for(1));
            EXPECT_EQ(received.starts()[0].cwd, "/later");
        }
        // A failed child answers -1, so 0 shows both that it ran properly to the end and that not
        // one byte reached it.
        EXPECT_EQ(stranger.finish(), 0) << "the other user's listener received bytes";
    }
}
