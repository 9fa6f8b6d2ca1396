#include "http_server/shutdown.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/os_error.hpp"

namespace korvale::http_server {

namespace {

void close_fd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    delete fd;
}

}  // namespace

void ShutdownSender::send() {
    if (!fd_) return;
    (void)::eventfd_write(*fd_, 1);
    fd_.reset();
}

ShutdownReceiver::~ShutdownReceiver() {
    if (own_fd_ >= 0) ::close(own_fd_);
}

Task<void> ShutdownReceiver::wait() {
    if (own_fd_ < 0) co_return;
    asio::posix::stream_descriptor sd(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    sd.assign(std::exchange(own_fd_, -1), ec);
    if (ec) co_return;
    co_await sd.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
}

Result<ShutdownChannel> make_shutdown_channel() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return err(last_os_error_text());
    std::shared_ptr<int> shared(new int(fd), close_fd);
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return err(last_os_error_text());
    return ShutdownChannel{ShutdownSender(shared), ShutdownReceiver(shared, dup)};
}

}  // namespace korvale::http_server
