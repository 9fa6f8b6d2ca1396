/*
 * Exercises coroutine tasks on a Runtime with a single worker, together with AsyncMutex. With one
 * worker, a task that blocked it while waiting would stop all the others, so progress by a second
 * task proves that the first is merely suspended. Results travel from the tasks to the test thread
 * through promises, which the tasks hold by reference and which must therefore outlive them.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "common/async_mutex.hpp"
#include "common/runtime.hpp"

using namespace korvale;
using namespace std::chrono_literals;

namespace {

// The ten-second limit makes a stuck task show up as a failed expectation. get() uses up the
// future, so call this once for each.
template <class T>
T wait_for(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
}

// The exception does not leave co_await: it arrives as the error of r, made of the phrase given
// here and the exception's text. The answer is thus "7" or "Task join error: body broke".
Task<void> blocking_result(Runtime& rt, std::promise<std::string>& out, bool fail) {
    auto body = [fail]() -> int {
        if (fail) throw std::runtime_error("body broke");
        return 7;
    };
    auto r = co_await rt.run_blocking("Task join error: ", std::move(body));
    out.set_value(r ? std::to_string(*r) : r.error());
}

}  // namespace

TEST(Runtime, BlockingBodyAnswersItsValueOrThePhraseWithTheFailure) {
    Runtime rt(1);
    std::promise<std::string> ok, failed;
    auto ok_f = ok.get_future(), failed_f = failed.get_future();
    rt.spawn(blocking_result(rt, ok, false));
    rt.spawn(blocking_result(rt, failed, true));
    EXPECT_EQ(wait_for(ok_f), "7");
    EXPECT_EQ(wait_for(failed_f), "Task join error: body broke");
}

Task<void> wait_in_blocking_body(Runtime& rt, std::shared_future<void> released, std::promise<int>& done) {
    auto body = [released] {
        released.wait();
        return 1;
    };
    auto r = co_await rt.run_blocking("", std::move(body));
    done.set_value(*r);
}

// co_return is what makes this a coroutine, as nothing in it is awaited.
Task<void> set_promise(std::promise<void>& p) {
    p.set_value();
    co_return;
}

// The guard g lives until the coroutine ends, so the next waiter gets the mutex only after this
// task has recorded its number and set done.
Task<void> take_in_turn(AsyncMutex& m, int i, std::mutex& om, std::vector<int>& order, std::promise<void>& done) {
    auto g = co_await m.lock();
    {
        std::lock_guard l(om);
        order.push_back(i);
    }
    done.set_value();
}

// The body can return only after set_promise has run on the same single worker. If waiting for the
// body kept that worker busy, neither could finish and the ten-second limit would be reached.
TEST(Runtime, WaitingForABlockingBodyHoldsNoWorker) {
    Runtime rt(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<int> done;
    auto done_f = done.get_future();
    rt.spawn(wait_in_blocking_body(rt, released, done));
    // The single worker is free to run another task while the body waits.
    rt.spawn(set_promise(release));
    EXPECT_EQ(wait_for(done_f), 1);
    // rt was declared first and is destroyed last, so it is shut down here while the promises its
    // tasks refer to still exist.
    rt.shutdown();
}

TEST(AsyncMutex, WaitersHoldNoWorkerAndAreServedInOrder) {
    Runtime rt(1);
    AsyncMutex m;
    auto held = m.lock_blocking();  // a blocking holder
    std::mutex order_mutex;
    std::vector<int> order;
    // Sized up front, because the tasks keep references to the elements.
    std::vector<std::promise<void>> done(3);
    for (int i = 0; i < 3; ++i) {
        rt.spawn(take_in_turn(m, i, order_mutex, order, done[i]));
        // Each task waits in the queue before the next one starts.
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Waiting until the queue has grown to i + 1 fixes the arrival order, without which the
        // expected 0, 1, 2 would be left to chance.
        while (m.waiters_for_test() < size_t(i + 1) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_EQ(m.waiters_for_test(), size_t(i + 1));
    }
    std::promise<void> other;
    auto other_f = other.get_future();
    // With three tasks queued for the mutex, this one must still get the worker.
    rt.spawn(set_promise(other));
    EXPECT_EQ(other_f.wait_for(10s), std::future_status::ready);
    held.release();
    for (auto& d : done) {
        auto f = d.get_future();
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    }
    // Read without order_mutex: each task sets its promise after its push, and all three futures
    // have been waited for.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // A blocking lock waits behind a task that holds it.
    auto g = m.lock_blocking();
    EXPECT_TRUE(g.owns());
    g.release();
    rt.shutdown();
}
