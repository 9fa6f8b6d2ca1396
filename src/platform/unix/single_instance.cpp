/*
 * Decides by a file lock whether this process is the first instance, and passes later starts to
 * the first one over a Unix socket. The process that gets the lock binds the socket and starts a
 * thread that accepts one connection at a time, decodes a JSON message and calls the handler. A
 * process that finds the lock taken connects, checks the peer's user, sends its message and closes
 * its sending side, which marks the end. The lock must be held before the socket path is touched,
 * and is released last.
 */
#include "common/unique_fd.hpp"
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"

namespace korvale::platform {
namespace fs = std::filesystem;
namespace {


Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    // The path needs room for its terminating NUL, so one exactly as long as sun_path is refused
    // too.
    if (s.size() >= sizeof(addr.sun_path)) return err("socket path too long: " + s);
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

std::string encode(const SecondStart& start) {
    Json args = Json::array();
    for (const auto& a : start.args) args.push_back(a);
    return json::dump(Json{{"cwd", start.cwd}, {"args", args}});
}

// One wrong type refuses the whole message, so the handler does not see a partly filled start;
// extra keys are ignored.
Result<SecondStart> decode(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed) return err(parsed.error());
    const Json& j = *parsed;
    if (!j.is_object() || !j.contains("cwd") || !j["cwd"].is_string() || !j.contains("args") || !j["args"].is_array())
        return err("unexpected message layout");
    SecondStart s;
    s.cwd = j["cwd"].get<std::string>();
    for (const auto& a : j["args"]) {
        if (!a.is_string()) return err("unexpected message layout");
        s.args.push_back(a.get<std::string>());
    }
    return s;
}

// The caller retries after nobody, which covers a missing listener and a broken send, but gives up
// at once on stranger. The answer yes means the bytes were sent, not that the handler has run.
enum class Forwarded { yes, nobody, stranger };

// Sends this start to the running instance, and only to a listener of this
// user: another user's socket in its place gets nothing.
Forwarded forward(const fs::path& socket_path, const SecondStart& self) {
    auto addr = socket_address(socket_path);
    if (!addr) return Forwarded::nobody;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Forwarded::nobody;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return Forwarded::nobody;
    ucred peer{};
    socklen_t len = sizeof(peer);
    // The kernel supplies the peer's user id. The check comes before the send because the message
    // holds the working directory and arguments; a failed query also counts as a stranger.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
        return Forwarded::stranger;
    const std::string message = encode(self);
    size_t sent = 0;
    while (sent < message.size()) {
        // A send may take only part of the message, so the loop goes on from sent. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Forwarded::nobody;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);
    // The shutdown matters to the receiver: serve reads until end of stream and has no other sign
    // that the message is complete.
    return Forwarded::yes;
}

// Opens the lock file, ours alone. A lock file of another user (planted, or
// left from another account) stands for no running instance of ours: it is
// replaced by a fresh one.
Result<UniqueFd> open_lock(const fs::path& lock_path) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_CLOEXEC matters because a flock lasts
    // while any copy of the descriptor is open, so a program started from here could otherwise
    // keep it.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd lock(::open(lock_path.c_str(), flags, 0600));
    struct stat st {};
    if (lock && ::fstat(lock.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return lock;
    if (lock || errno == EACCES || errno == ELOOP || errno == EPERM) {
        lock.reset();
        struct stat now {};
        // lstat looks at the link itself, not its target. A path owned by this user is not removed
        // and ends in the error below.
        if (::lstat(lock_path.c_str(), &now) == 0 && now.st_uid != ::geteuid()) {
            log::err("Warning: " + lock_path.string() + " belongs to another user; replacing it");
            if (::unlink(lock_path.c_str()) != 0)
                return err("cannot remove " + lock_path.string() + ": " + last_os_error_text());
            // O_EXCL accepts only a newly created file; if something has taken the path again
            // since the unlink, the open fails.
            lock = UniqueFd(::open(lock_path.c_str(), flags | O_EXCL, 0600));
            if (lock) return lock;
        }
    }
    return err("cannot open " + lock_path.string() + ": " + last_os_error_text());
}

}  // namespace

struct InstanceGuard::Impl {
    // Declared first and so destroyed last: the lock is released after the listener has closed.
    UniqueFd lock;
    UniqueFd listener;
    UniqueFd wake_read, wake_write;
    fs::path socket_path;
    std::function<void(SecondStart)> on_second_start;
    InstanceLimits limits;
    std::thread thread;

    void run() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The wake pipe is tested before the listener, so a stop request wins over a waiting
            // client.
            if (r < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
            if (!(fds[0].revents & POLLIN)) continue;
            UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            serve(client.get());
        }
    }

    void serve(int fd) {
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            log::err("Warning: single-instance message from another user ignored");
            return;
        }
        std::string message;
        // One deadline covers the whole message, not each read: with 2000 ms, data arriving after
        // 1500 ms leaves 500 ms for the rest. A slow sender therefore cannot hold up the thread
        // indefinitely.
        const auto deadline = std::chrono::steady_clock::now() + limits.read_timeout;
        char buf[16384];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                log::err("Warning: single-instance message not completed in time; ignored");
                return;
            }
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;  // the deadline check above ends the wait
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return;
            if (n == 0) break;
            // Tested before appending, so message stays within the limit; one of exactly
            // max_message_bytes is still accepted.
            if (message.size() + static_cast<size_t>(n) > limits.max_message_bytes) {
                log::err("Warning: single-instance message too long; ignored");
                return;
            }
            message.append(buf, static_cast<size_t>(n));
        }
        auto start = decode(message);
        if (!start) {
            log::err("Warning: unreadable single-instance message ignored: " + start.error());
            return;
        }
        // Runs on the guard's thread, so a slow handler delays later starts and the guard's
        // destructor. It must not destroy the guard, which would make the thread join itself.
        if (on_second_start) on_second_start(std::move(*start));
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Wakes the thread, waits for it, then removes the socket file while the lock is still held.
// Releasing the lock first would let a new instance bind its socket, only for this unlink to
// remove it. The wait can include a message being read or a running handler.
InstanceGuard::~InstanceGuard() {
    if (!impl_) return;
    if (impl_->thread.joinable()) {
        char c = 1;
        (void)!::write(impl_->wake_write.get(), &c, 1);
        impl_->thread.join();
    }
    ::unlink(impl_->socket_path.c_str());
    // The lock is released when its descriptor closes.
}

Result<InstanceCheck> check_single_instance(const fs::path& dir, const std::string& name, const SecondStart& self,
                                            std::function<void(SecondStart)> on_second_start,
                                            InstanceLimits limits) {
    const fs::path lock_path = dir / (name + ".lock");
    const fs::path socket_path = dir / (name + ".sock");
    auto opened = open_lock(lock_path);
    if (!opened) return err(opened.error());
    UniqueFd lock = std::move(*opened);

    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return err("cannot lock " + lock_path.string() + ": " + last_os_error_text());
        // Another instance holds the lock; it may not listen yet if it has just started.
        const auto until = std::chrono::steady_clock::now() + limits.connect_wait;
        // Each round tries to forward, then to take the lock, and only then looks at the time, so
        // even a zero connect_wait gets one full attempt. Taking the lock leaves the loop and goes
        // on as the first instance.
        for (;;) {
            const Forwarded f = forward(socket_path, self);
            if (f == Forwarded::yes) return InstanceCheck{nullptr, true};
            if (f == Forwarded::stranger) {
                log::err("Warning: " + socket_path.string() +
                         " is another user's; starting without the single-instance guard");
                return InstanceCheck{};
            }
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;  // the owner has ended meanwhile
            if (std::chrono::steady_clock::now() >= until) {
                log::err("Warning: another instance holds " + lock_path.string() +
                         " but does not answer; starting without the single-instance guard");
                return InstanceCheck{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    auto impl = std::make_unique<InstanceGuard::Impl>();
    impl->lock = std::move(lock);
    impl->socket_path = socket_path;
    impl->on_second_start = std::move(on_second_start);
    impl->limits = limits;

    auto addr = socket_address(socket_path);
    if (!addr) return err(addr.error());
    ::unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
    impl->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) return err("cannot create socket: " + last_os_error_text());
    // bind refuses an existing path, hence the unlink above. Only the lock holder gets here, so it
    // does not remove the socket of an instance still holding this lock.
    if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
        return err("cannot bind " + socket_path.string() + ": " + last_os_error_text());
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(impl->listener.get(), 16) != 0) return err("cannot listen: " + last_os_error_text());
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return err("cannot create pipe: " + last_os_error_text());
    impl->wake_read = UniqueFd(pipe_fds[0]);
    impl->wake_write = UniqueFd(pipe_fds[1]);
    // The thread keeps a plain pointer. Moving the unique_ptr into the guard leaves the Impl at
    // the same address, and the guard's destructor joins the thread before the Impl is freed.
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return InstanceCheck{std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(impl))), false};
}

}  // namespace korvale::platform
