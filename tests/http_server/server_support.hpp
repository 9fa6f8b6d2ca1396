// An upload server running in the test process on an ephemeral port, and a
// small blocking HTTP client that shows exactly what went over the wire.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/strand.hpp>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "http_server/server.hpp"
#include "http_server/upload_files.hpp"

namespace korvale::testing {

namespace fs = std::filesystem;

inline const std::string kToken = "Tk_test-0123456789abcd";

// Only picks a name, such as kv-upload-4211-0 for process 4211, and removes what an earlier
// process with the same id may have left there. The caller creates it, as a folder or, in
// CaptureFd, as a plain file.
inline fs::path unique_temp_dir(const std::string& stem) {
    static std::atomic<int> n{0};
    fs::path p = fs::temp_directory_path() /
                 (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(p);
    return p;
}

// The parameters are taken by value because the coroutine goes on running after the constructor
// that spawned it has returned. The flag is set once run_http_server() has returned, so it means
// that the server has finished, not merely that it was told to stop.
inline Task<void> serve_then_flag(asio::ip::tcp::acceptor listener, http_server::UploadServerState state,
                                  http_server::ShutdownReceiver stop, http_server::ServerOptions options,
                                  std::shared_ptr<std::atomic<bool>> ended) {
    co_await http_server::run_http_server(std::move(listener), std::move(state), std::move(stop), options);
    *ended = true;
}

class TestServer {
public:
    // A folder passed in stays the caller's to remove, since the destructor deletes root_ alone.
    // The path is only recorded here and the folder is not created.
    explicit TestServer(http_server::ServerOptions options = {}, std::optional<fs::path> upload_dir = {})
        : runtime_(4), root_(unique_temp_dir("kv-upload")) {
        dir = upload_dir ? *upload_dir : root_ / "upload";
        registry = std::make_shared<http_server::UploadedFilesRegistry>();
        // Port 0 lets the system choose a free port, so tests can run side by side. It has to be
        // read back before the listener is moved into the coroutine.
        auto listener = http_server::bind_upload_listener(asio::make_strand(runtime_.executor()), 0);
        if (!listener) throw std::runtime_error(listener.error());
        port = listener->local_endpoint().port();
        auto channel = http_server::make_shutdown_channel();
        if (!channel) throw std::runtime_error(channel.error());
        stop_.emplace(std::move(channel->sender));
        http_server::UploadServerState state;
        // Runs on the server's threads, hence the lock shared with events(). The name is a view
        // and is copied to outlive the call.
        state.events = [this](std::string_view name, const Json& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(name), payload);
        };
        state.upload_dir = dir;
        state.uploaded_files = registry;
        state.runtime = &runtime_;
        state.token = kToken;
        runtime_.spawn(serve_then_flag(std::move(*listener), std::move(state), std::move(channel->receiver), options,
                                       ended_));
    }
    // The order matters: signal the stop, give the server up to 20 seconds to finish, stop the
    // threads, then delete the folder. The event callback holds this object, so no server thread
    // may still run when the members go.
    ~TestServer() {
        stop();
        wait_ended(std::chrono::seconds(20));
        runtime_.shutdown();
        fs::remove_all(root_);
    }

    // Destroying the sender is the stop signal. A second call finds the optional empty and does
    // nothing, so the destructor can follow a test that has already stopped the server.
    void stop() { stop_.reset(); }
    bool wait_ended(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!*ended_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return *ended_;
    }
    bool ended() const { return *ended_; }

    std::vector<std::pair<std::string, Json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Names in the upload folder but its staging folders; names of the files
    // staged while they arrive; the staging folders themselves.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (auto& name : names_in(dir))
            if (!http_server::is_staging_folder_name(name)) out.push_back(name);
        return out;
    }
    // A staging folder may vanish between the two listings while the server works; it then simply
    // adds no names.
    std::vector<std::string> staged() const {
        std::vector<std::string> out;
        for (auto& folder : staging_folders())
            for (auto& name : names_in(dir / folder)) out.push_back(name);
        return out;
    }
    std::vector<std::string> staging_folders() const {
        std::vector<std::string> out;
        for (auto& name : names_in(dir))
            if (http_server::is_staging_folder_name(name)) out.push_back(name);
        return out;
    }
    // Uses error codes instead of exceptions, because the server may change the folder during the
    // walk. A missing folder gives an empty list, so an empty result does not prove that the
    // folder exists.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    }
    const fs::path& root() const { return root_; }

    uint16_t port = 0;
    // Set before the server starts and left alone afterwards.
    fs::path dir;
    std::shared_ptr<http_server::UploadedFilesRegistry> registry;

private:
    Runtime runtime_;
    fs::path root_;
    std::optional<http_server::ShutdownSender> stop_;
    // Shared with the coroutine, so the flag stays valid whichever of the two ends first.
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

struct HttpResponse {
    int status = 0;
    std::string status_line;
    // A repeated header keeps its last value here, while header_names lists each occurrence.
    std::map<std::string, std::string> headers;  // lower-cased names
    std::vector<std::string> header_names;       // in order, lower-cased
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    // Gives an empty string for a missing header; has() tells that from an empty value.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One connection to the loopback address. Bytes received beyond the current response stay in buf_,
// so several responses can be read in turn from one connection.
class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // With a 30 second limit a server that stays silent shows up as a failed read instead of a
        // hanging test.
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }

    // Loops because the kernel may take only part of a large body at once. MSG_NOSIGNAL turns
    // writing to a closed connection into a false result instead of a SIGPIPE that would end the
    // test process.
    bool send(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Ends the client's side of the stream; answers can still be read.
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
    void close_now() {
        ::close(fd_);
        // Keeps the destructor from closing the number again, which another thread may have been
        // given meanwhile.
        fd_ = -1;
    }

    // Reads one response; a HEAD response has no body whatever its length says.
    std::optional<HttpResponse> read_response(bool head = false) {
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return std::nullopt;
        HttpResponse r;
        std::string head_text = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        size_t line_end = head_text.find("\r\n");
        r.status_line = head_text.substr(0, line_end);
        // Skips the 9 characters of "HTTP/1.1 " to reach the three digits of the status.
        r.status = std::stoi(r.status_line.substr(9, 3));
        // line_end is the line break before the next header line. The last header has none after
        // it, because the head was cut at the blank line, so npos both ends that line and stops
        // the loop.
        while (line_end != std::string::npos) {
            const size_t start = line_end + 2;
            line_end = head_text.find("\r\n", start);
            std::string line = head_text.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.header_names.push_back(name);
            r.headers[name] = value;
        }
        // An interim answer such as 100 Continue has no body; the final answer is left for the
        // next call.
        if (r.status / 100 == 1) return r;
        // A response without a Content-Length is taken to have an empty body, and chunked answers
        // are not decoded.
        const size_t length = r.has("content-length") ? std::stoull(r.header("content-length")) : 0;
        if (!head) {
            while (buf_.size() < length)
                if (!fill()) return std::nullopt;
            r.body = buf_.substr(0, length);
            buf_.erase(0, length);
        }
        return r;
    }

    // True once the server has closed the connection (reads end of stream).
    bool closed_by_peer(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char c[4096];
                const ssize_t n = ::recv(fd_, c, sizeof c, 0);
                // An orderly end (0) and a reset (-1) both count as closed. Data that arrives
                // first is kept for read_response().
                if (n <= 0) return true;
                buf_.append(c, static_cast<size_t>(n));
            }
        }
        return false;
    }

private:
    // Reports end of stream, error and timeout alike as false.
    bool fill() {
        char c[65536];
        const ssize_t n = ::recv(fd_, c, sizeof c, 0);
        if (n <= 0) return false;
        buf_.append(c, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

// The dashes belong to the boundary itself; form_body() puts two more in front of it for each
// delimiter.
inline std::string kBoundary = "------------------------kvTestBoundary42";

struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content;
};

// Without the closing delimiter the body can be continued with hand-written or broken data. A part
// without a filename gets no Content-Type either. Names are inserted as they are, without
// escaping.
inline std::string form_body(const std::vector<FormPart>& parts, bool close = true) {
    std::string body;
    for (const auto& p : parts) {
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.filename) body += "; filename=\"" + *p.filename + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + p.content + "\r\n";
    }
    if (close) body += "--" + kBoundary + "--\r\n";
    return body;
}

// Extra headers must each end in a line break. Pass with_length as false when they carry their own
// Content-Length or a Transfer-Encoding. A POST gets a length even for an empty body.
inline std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                           const std::string& extra_headers = "", bool with_length = true) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers;
    if (with_length && (!body.empty() || method == "POST")) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

inline std::string upload_request(const std::string& body, const std::string& token = kToken) {
    return request("POST", "/upload?t=" + token, body,
                   "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n");
}

// Sends one request on a new connection and reads the answer.
inline std::optional<HttpResponse> roundtrip(uint16_t port, const std::string& raw, bool head = false) {
    Client c(port);
    if (!c.connected() || !c.send(raw)) return std::nullopt;
    return c.read_response(head);
}

// Redirects a standard stream into a file while alive; text() reads it back.
class CaptureFd {
public:
    explicit CaptureFd(int fd) : fd_(fd), path_(unique_temp_dir("kv-capture")) {
        ::fflush(nullptr);
        // Keeps the real stream open under a second number so that restore() can put it back.
        saved_ = ::dup(fd_);
        const int f = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(f, fd_);
        ::close(f);
    }
    ~CaptureFd() {
        restore();
        fs::remove(path_);
    }
    void restore() {
        // Makes a second call harmless: the destructor restores again after a test has done so.
        if (saved_ < 0) return;
        ::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    // Reads through a descriptor of its own, so it also works during the capture. Text still held
    // in a stdio buffer is missing until it is flushed, as restore() does. The file goes with the
    // object.
    std::string text() const {
        std::string out;
        const int f = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        ::close(f);
        return out;
    }

private:
    int fd_;
    fs::path path_;
    int saved_ = -1;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last try, for a condition that came true during the final sleep.
    return pred();
}

}  // namespace korvale::testing
