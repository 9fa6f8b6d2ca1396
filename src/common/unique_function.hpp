// A move-only callable wrapper (std::move_only_function is not in C++20).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace korvale {

template <class Sig>
class UniqueFunction;

// Hides the callable behind a virtual call on a heap object. Moving the wrapper moves only the
// pointer, so the callable stays where it is and need not be copyable.
template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    // Leaves out UniqueFunction itself, so that moving a wrapper uses the move constructor instead
    // of wrapping it again.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
    UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

    explicit operator bool() const { return static_cast<bool>(impl_); }
    // Needs a stored callable: a default-constructed or moved-from wrapper holds none, which
    // operator bool tells.
    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F>
    struct Impl final : Base {
        template <class G>
        explicit Impl(G&& g) : f(std::forward<G>(g)) {}
        R call(Args... args) override { return f(std::forward<Args>(args)...); }
        F f;
    };
    std::unique_ptr<Base> impl_;
};

}  // namespace korvale
