// A one-shot stop signal carrying no data. The sender fires it by send() or by
// being destroyed; the receiver's wait completes either way. Sending is a plain
// system call, so it is safe from any thread and after the run-time has gone.
#pragma once

#include <memory>
#include <utility>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "common/unique_fd.hpp"

namespace korvale::http_server {

class ShutdownSender {
public:
    ShutdownSender() = default;
    explicit ShutdownSender(std::shared_ptr<UniqueFd> fd) : fd_(std::move(fd)) {}
    ShutdownSender(ShutdownSender&&) noexcept = default;
    ShutdownSender& operator=(ShutdownSender&& o) noexcept {
        if (this != &o) {
            send();
            fd_ = std::move(o.fd_);
        }
        return *this;
    }
    ~ShutdownSender() { send(); }

    // Fires the signal (once; later calls do nothing).
    void send();

private:
    std::shared_ptr<UniqueFd> fd_;
};

class ShutdownReceiver {
public:
    ShutdownReceiver() = default;
    ShutdownReceiver(std::shared_ptr<UniqueFd> fd, UniqueFd own_fd) : fd_(std::move(fd)), own_fd_(std::move(own_fd)) {}
    ShutdownReceiver(ShutdownReceiver&&) noexcept = default;
    ShutdownReceiver& operator=(ShutdownReceiver&&) = delete;

    // Completes when the signal fires or the sender is gone.
    Task<void> wait();

private:
    std::shared_ptr<UniqueFd> fd_;
    UniqueFd own_fd_;  // a duplicate handed to the run-time's reactor
};

struct ShutdownChannel {
    ShutdownSender sender;
    ShutdownReceiver receiver;
};

// Fails with the system's text ("... (os error N)").
Result<ShutdownChannel> make_shutdown_channel();

}  // namespace korvale::http_server
