// The asynchronous run-time: a worker pool (one thread per logical processor)
// running coroutine tasks, a separate pool for blocking work, and timers.
// No worker thread is held while a task waits for a timer, a lock or a
// blocking body.
#pragma once

#include "common/asio.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "common/result.hpp"
#include "common/unique_function.hpp"

namespace korvale {

template <class T>
using Task = asio::awaitable<T>;

// Threads for blocking work, started on demand and retired after a while idle.
class BlockingPool {
public:
    explicit BlockingPool(size_t max_threads = 512, std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(UniqueFunction<void()> job);
    // Waits for queued and running jobs, then stops every thread.
    void shutdown();

private:
    void worker_main();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<UniqueFunction<void()>> jobs_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    size_t max_threads_;
    std::chrono::milliseconds keep_alive_;
    bool stopping_ = false;
};

// Text of an exception caught at a task or thread boundary.
std::string describe_exception(std::exception_ptr e);

class Runtime {
public:
    explicit Runtime(unsigned worker_threads = std::thread::hardware_concurrency());
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return workers_.get_executor(); }

    // Starts a task; an exception escaping it is passed to on_error (or dropped).
    template <class Awaitable>
    void spawn(Awaitable task, std::function<void(std::exception_ptr)> on_error = {}) {
        asio::co_spawn(workers_, std::move(task), [on_error = std::move(on_error)](std::exception_ptr e) {
            if (e && on_error) on_error(e);
        });
    }

    Task<void> sleep(std::chrono::steady_clock::duration d);

    // Runs body on the blocking pool and resumes the awaiting task with its
    // value. An exception escaping the body is answered as phrase + its text.
    // Inside a coroutine, name the body first (see KV_BLOCKING): GCC 12 destroys
    // a capturing lambda temporary in a co_await expression twice.
    template <class F>
    auto run_blocking(std::string phrase, F body) -> Task<Result<std::invoke_result_t<F&>>> {
        using R = std::invoke_result_t<F&>;
        using Out = Result<R>;
        auto initiate = [this, phrase = std::move(phrase), body = std::move(body)](auto handler) mutable {
            auto ex = asio::get_associated_executor(handler, executor());
            blocking_.submit([handler = std::move(handler), ex, phrase = std::move(phrase),
                              body = std::move(body)]() mutable {
                auto result = invoke_caught<R>(phrase, body);
                asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                    handler(std::move(result));
                });
            });
        };
        return asio::async_initiate<decltype(asio::use_awaitable), void(Out)>(std::move(initiate),
                                                                              asio::use_awaitable);
    }

    BlockingPool& blocking_pool() { return blocking_; }
    void shutdown();

private:
    template <class R, class F>
    static Result<R> invoke_caught(const std::string& phrase, F& body) {
        try {
            if constexpr (std::is_void_v<R>) {
                body();
                return Result<R>{};
            } else {
                return Result<R>(body());
            }
        } catch (...) {
            return err(phrase + describe_exception(std::current_exception()));
        }
    }

    asio::thread_pool workers_;
    BlockingPool blocking_;
};

}  // namespace korvale

// `auto var = co_await runtime.run_blocking(phrase, lambda)` with the lambda bound
// to a variable first. GCC 12 destroys a lambda expression that captures by value
// twice when it is a temporary of a co_await expression; never write one there.
#define KV_BLOCKING(var, runtime, phrase, ...)                        \
    auto KV_BLOCKING_BODY_##var = __VA_ARGS__;                          \
    auto var = co_await (runtime).run_blocking((phrase), std::move(KV_BLOCKING_BODY_##var))
