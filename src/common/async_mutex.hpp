// A fair (FIFO) mutex for tasks that can also be taken with a blocking lock from
// a thread of the blocking pool. Waiting tasks hold no worker thread; ownership
// passes straight to the longest waiter on unlock.
#pragma once

#include "common/asio.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "common/unique_function.hpp"

namespace korvale {

// m_ protects locked_ and waiters_ and is held only briefly; locked_ is the lock that callers own.
// Waiters exist only while locked_ is true, and each is a callback that unlock runs to hand over
// ownership.
class AsyncMutex {
public:
    // Move-only token of ownership; a null m_ means that it holds nothing.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            // Without this test a self-move would give up the lock.
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            // The pointer is cleared before unlock runs, so a second release, or the destructor
            // after a release, does nothing.
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        bool owns() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock() {
        auto initiate = [this](auto handler) {
            auto ex = boost::asio::get_associated_executor(handler);
            // Posting to the handler's own executor keeps the resumed task from running inside the
            // unlock call of the previous owner.
            UniqueFunction<void()> resume = [handler = std::move(handler), ex, this]() mutable {
                boost::asio::post(ex, [handler = std::move(handler), this]() mutable { handler(Guard(this)); });
            };
            std::unique_lock l(m_);
            if (!locked_) {
                locked_ = true;
                l.unlock();
                resume();
                return;
            }
            waiters_.push_back(std::move(resume));
        };
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Guard)>(
            std::move(initiate), boost::asio::use_awaitable);
    }

    // For blocking bodies only: blocks the calling thread until the mutex is ours.
    Guard lock_blocking() {
        std::unique_lock l(m_);
        if (!locked_) {
            locked_ = true;
            return Guard(this);
        }
        // The flag and the condition variable are shared because the callback may still be
        // finishing when the waiting function has returned.
        auto granted = std::make_shared<bool>(false);
        auto cv = std::make_shared<std::condition_variable>();
        waiters_.push_back([this, granted, cv] {
            std::lock_guard g(m_);
            *granted = true;
            cv->notify_one();
        });
        // The wait gives up m_ while sleeping, and the callback sets the flag under m_, so a grant
        // cannot be missed. The predicate also covers spurious wake-ups.
        cv->wait(l, [&] { return *granted; });
        return Guard(this);
    }

    // Takes the lock without a Guard, so it has to be paired with unlock_for_test.
    bool try_lock_for_test() {
        std::lock_guard l(m_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }
    void unlock_for_test() { unlock(); }
    size_t waiters_for_test() {
        std::lock_guard l(m_);
        return waiters_.size();
    }

private:
    void unlock() {
        std::unique_lock l(m_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        // m_ must be free before next(): the callback of lock_blocking locks it again, and
        // std::mutex is not recursive.
        l.unlock();
        next();  // ownership passes to the waiter; locked_ stays true
    }

    std::mutex m_;
    bool locked_ = false;
    std::deque<UniqueFunction<void()>> waiters_;
};

// A value guarded by an AsyncMutex.
template <class T>
class AsyncLocked {
public:
    // Access to the value together with the lock: the guard is a member, so the mutex is released
    // when the Ref is destroyed. Pointers taken from it must not be used after that.
    class Ref {
    public:
        Ref(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        T* get() const { return value_; }

    private:
        AsyncMutex::Guard guard_;
        T* value_;
    };

    template <class... Args>
    explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    boost::asio::awaitable<Ref> lock() {
        auto g = co_await mutex_.lock();
        co_return Ref(std::move(g), &value_);
    }
    Ref lock_blocking() { return Ref(mutex_.lock_blocking(), &value_); }
    AsyncMutex& mutex() { return mutex_; }

private:
    AsyncMutex mutex_;
    T value_;
};

}  // namespace korvale
