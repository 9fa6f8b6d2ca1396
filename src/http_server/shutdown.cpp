/*
 * Carries a stop signal over an eventfd: make_shutdown_channel gives both ends one shared
 * descriptor, send() raises its counter, and wait() completes once the receiver's duplicate turns
 * readable.
 */
#include "http_server/shutdown.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/os_error.hpp"

namespace korvale::http_server {

void ShutdownSender::send() {
    if (!fd_) return;
    (void)::eventfd_write(fd_->get(), 1);
    fd_.reset();
}

Task<void> ShutdownReceiver::wait() {
    if (!own_fd_) co_return;
    asio::posix::stream_descriptor sd(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    sd.assign(own_fd_.release(), ec);
    if (ec) co_return;
    // Nothing reads the counter back, so it stays readable and a signal sent before this wait
    // still completes it. An error ends the wait too, instead of throwing.
    co_await sd.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
}

Result<ShutdownChannel> make_shutdown_channel() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return err(last_os_error_text());
    auto shared = std::make_shared<UniqueFd>(fd);
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return err(last_os_error_text());
    return ShutdownChannel{ShutdownSender(shared), ShutdownReceiver(shared, UniqueFd(dup))};
}

}  // namespace korvale::http_server
