#pragma once
// Errors are values: one human-readable sentence plus the causes behind it.
// The user sees the outermost sentence; the log gets the whole chain.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pelimo {

class Error {
 public:
  explicit Error(std::string sentence) : parts_{std::move(sentence)} {}

  // Wraps this error in a new outermost sentence; the old sentences become causes.
  Error context(std::string outer) const& {
    Error e(std::move(outer));
    e.parts_.insert(e.parts_.end(), parts_.begin(), parts_.end());
    return e;
  }

  // The outermost sentence: what a command's failure and the pill show.
  const std::string& sentence() const { return parts_.front(); }
  // The sentences below the outermost one, outermost first.
  std::vector<std::string> causes() const { return {parts_.begin() + 1, parts_.end()}; }
  // The whole chain joined with ": ", for log lines.
  std::string chain() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> parts_;
};

// A value or an Error. Small on purpose: GCC 12 in C++20 mode has no std::expected.
template <class T>
class [[nodiscard]] Result {
 public:
  // Boost.Asio needs a default-constructible result for co_spawn; a default
  // Result is a failure with an empty sentence and is always overwritten there.
  Result() : v_(std::in_place_index<1>, Error("")) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return e_; }

 private:
  Error e_{""};
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace pelimo
