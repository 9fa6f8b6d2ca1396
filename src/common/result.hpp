// Failures as values across module boundaries.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvale {

template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> err(const char* e) { return Err<std::string>{std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Result> &&
                                                !std::is_same_v<std::decay_t<U>, T>>>
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    Result(Err<F> e) : err_(E(std::move(e.error))), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const& { assert(!ok_); return err_; }
    E&& error() && { assert(!ok_); return std::move(err_); }

private:
    E err_{};
    bool ok_ = true;
};

// Nothing or an error: the one spelling of a step that answers no value
// (each module's own error type keeps the name: print::Status, AppStatus).
using Status = Result<void>;

}  // namespace korvale

// One line per step that can fail, in a function answering a Result (or an
// AppResult, a print::Result, ...): the error is passed up unchanged.
#define KV_CONCAT_INNER(a, b) a##b
#define KV_CONCAT(a, b) KV_CONCAT_INNER(a, b)

// Binds `var` to the value of a Result, or returns its error.
#define KV_TRY(var, expr)                                                          \
    auto KV_CONCAT(kv_try_, __LINE__) = (expr);                                    \
    if (!KV_CONCAT(kv_try_, __LINE__)) return ::korvale::err(std::move(KV_CONCAT(kv_try_, __LINE__)).error()); \
    auto var = std::move(KV_CONCAT(kv_try_, __LINE__)).value()

// The same inside a coroutine.
#define KV_CO_TRY(var, expr)                                                       \
    auto KV_CONCAT(kv_try_, __LINE__) = (expr);                                    \
    if (!KV_CONCAT(kv_try_, __LINE__)) co_return ::korvale::err(std::move(KV_CONCAT(kv_try_, __LINE__)).error()); \
    auto var = std::move(KV_CONCAT(kv_try_, __LINE__)).value()

// Reads the value of a Result into `target` (a variable or a member), or returns its error.
#define KV_READ(target, expr)                                                         \
    do {                                                                              \
        auto kv_read_ = (expr);                                                       \
        if (!kv_read_) return ::korvale::err(std::move(kv_read_).error());            \
        target = std::move(kv_read_).value();                                         \
    } while (0)

// Returns the error of a step whose value is not wanted (a Status, say).
#define KV_CHECK(expr)                                                                \
    do {                                                                              \
        auto kv_check_ = (expr);                                                      \
        if (!kv_check_) return ::korvale::err(std::move(kv_check_).error());          \
    } while (0)
