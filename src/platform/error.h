#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarnwick {

// A failure with a message a person can read. Chain context in front of the
// library's own text: Error{"unable to read certificate-authority " + path + ": " + e.what()}.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace tarnwick
