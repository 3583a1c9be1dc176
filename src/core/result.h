// Error and Result: how failures travel inside the back-end.
//
// A failure is one message text (German for our own messages, the library's own English text for
// SQLite, file-system and JSON errors). Code may throw `Error` internally; the command dispatcher turns
// any exception into the plain message before it reaches the front-end.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace lumora {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  const char* message() const noexcept { return what(); }
};

// Either a value or an error message.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  static Result failure(std::string message) { return Result(Error(std::move(message))); }

  bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value; throws the error when there is none.
  T& value() & {
    if (!ok()) throw std::get<1>(data_);
    return std::get<0>(data_);
  }
  const T& value() const& {
    if (!ok()) throw std::get<1>(data_);
    return std::get<0>(data_);
  }
  T&& value() && {
    if (!ok()) throw std::get<1>(data_);
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const { return std::get<1>(data_); }
  std::string error_message() const { return ok() ? std::string() : std::string(error().what()); }

 private:
  std::variant<T, Error> data_;
};

// Success without a value.
struct Unit {
  bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;
inline Status success() { return Status(Unit{}); }

// Runs `fn` and turns a thrown exception into a failed Result.
template <class Fn>
auto catch_error(Fn&& fn) -> Result<decltype(fn())> {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// Runs `fn`, which returns a Result itself, and turns a thrown exception into that Result's failure.
template <class Fn>
auto catch_result(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace lumora
