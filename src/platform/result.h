// The one way a platform call says it failed: a value or an error, never both,
// never an out-parameter beside a status and never errno left for the caller
// to read later. Expected is small on purpose (the standard one is not in
// every library this code is built with).
#pragma once

#include <cassert>
#include <cerrno>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

/// The error of a failed Expected, wrapped so that a value and an error of
/// the same type stay apart.
template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> MakeUnexpected(E&& error) {
  return {std::forward<E>(error)};
}

/// A T, or the E that says why there is none.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  template <typename U = T>
    requires std::is_constructible_v<T, U&&>
  Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Expected(Unexpected<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  const E& error() const {
    assert(!has_value());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E> state_;
};

/// Success without a value, or the E that says why not.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(Unexpected<E> failure) : failed_(true), error_(std::move(failure.error)) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }

  const E& error() const {
    assert(failed_);
    return error_;
  }

 private:
  bool failed_ = false;
  E error_{};
};

/// Whether a system call's errno value says that nothing is there: no such
/// entry, or a component of the path that is not a folder.
inline bool IsAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

/// What went wrong in a platform call: the kinds callers tell apart, and the
/// system's error number (0 when the refusal is the call's own, such as a
/// file over the size asked for).
struct Error {
  enum class Kind {
    kMissing,     ///< nothing there (or a path component is not a folder)
    kNotRegular,  ///< a folder, FIFO, socket or device where a file was wanted
    kTooLarge,    ///< more bytes than the caller would take
    kExists,      ///< something is already there under that name
    kNotPrivate,  ///< another user's, or its group or others may write it
    kOther,       ///< anything else; code says what
  };
  Kind kind = Kind::kOther;
  int code = 0;

  /// The error of a failed system call from its errno value: absence and
  /// existence get their kinds, everything else is kOther.
  static Error FromErrno(int error) {
    const Kind kind = IsAbsence(error)                   ? Kind::kMissing
                      : error == EEXIST                   ? Kind::kExists
                                                          : Kind::kOther;
    return Error{kind, error};
  }
};

template <typename T = void>
using Result = Expected<T, Error>;

/// A failed Result of this kind and error number.
inline Unexpected<Error> Fail(Error::Kind kind, int code = 0) { return {Error{kind, code}}; }
/// A failed Result from a system call's errno value.
inline Unexpected<Error> FailWithErrno(int error) { return {Error::FromErrno(error)}; }

}  // namespace platform
