// A move-only callable (the standard library's move_only_function arrives with
// C++23). Tasks carry command calls and answers, which must never be copied.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace orvane::shell {

class Task {
public:
    Task() = default;
    template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>, int> = 0>
    Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;

    void operator()() { impl_->call(); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

}  // namespace orvane::shell
