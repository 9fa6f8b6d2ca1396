/*
 * Runs blocking jobs on detached threads that share one queue, and coroutines on an Asio thread
 * pool. submit() queues a job and wakes or starts a thread; each worker takes jobs until it has
 * been idle too long or the pool stops. The queue and the counters are touched only under the
 * mutex, and shutdown() relies on the thread count reaching zero.
 */
#include "common/runtime.hpp"


namespace korvale {

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(UniqueFunction<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // The queue already holds the new job, so one idle thread facing two queued jobs still leads
    // to a new thread. At the thread limit the job waits until a worker is free.
    if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    lock.unlock();
    std::thread([this] { worker_main(); }).detach();
}

void BlockingPool::worker_main() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (jobs_.empty() && !stopping_) {
            ++idle_;
            const bool woke = wake_.wait_for(lock, keep_alive_, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woke) {
                --threads_;
                done_.notify_all();
                return;
            }
        }
        if (jobs_.empty()) {  // stopping
            --threads_;
            done_.notify_all();
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Destroys what the job captured while the mutex is free, so a destructor that calls
        // submit() does not deadlock.
        job = {};
        lock.lock();
    }
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    done_.wait(lock, [&] { return threads_ == 0; });
}

std::string describe_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown panic";
    }
}

Runtime::Runtime(unsigned worker_threads) : workers_(worker_threads == 0 ? 1 : worker_threads) {}

Runtime::~Runtime() { shutdown(); }

Task<void> Runtime::sleep(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void Runtime::shutdown() {
    // stop() abandons tasks that have not run, while the blocking pool below still finishes its
    // queue.
    workers_.stop();
    workers_.join();
    blocking_.shutdown();
}

}  // namespace korvale
