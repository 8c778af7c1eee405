// A value or an error. Failures travel as values through the whole program; the
// error of a user-facing operation is the text the page shows.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

// Carries the outcome of an operation as a return value. A function returns either a plain value
// or err(...), and both convert to Result; the caller tests it before reading value or error. The
// void form holds just a flag and an error, so "return {};" means success.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}
// Text literals choose this overload, so the error owns a std::string instead of holding a bare
// pointer.
inline Err<std::string> err(const char* text) { return Err<std::string>{text}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Accepts whatever T can be built from. Result itself is excluded so that copies and moves
    // keep their own constructors, and T so that the constructor above takes it.
    template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                            !std::is_same_v<std::decay_t<U>, Result> &&
                                            !std::is_same_v<std::decay_t<U>, T>,
                                        int> = 0>
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    template <class F>
    Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The caller must have checked ok(). With asserts off, std::get still throws on the wrong
    // alternative.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    // Chosen for std::move(r).error(), which lets a caller pass the error on without copying it.
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    template <class U>
    T value_or(U&& fallback) const& { return ok() ? value() : T(std::forward<U>(fallback)); }

private:
    // Index 0 is the value and 1 the error. Going by index keeps the two apart even when T and E
    // are the same type.
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
    Result(Err<F> e) : error_(E(std::move(e.error))), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }

    E& error() & { assert(failed_); return error_; }
    const E& error() const& { assert(failed_); return error_; }
    E&& error() && { assert(failed_); return std::move(error_); }

private:
    // Built even on success, so E needs a default constructor here.
    E error_{};
    bool failed_ = false;
};

using Status = Result<void, std::string>;

}  // namespace orvane
