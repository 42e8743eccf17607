#pragma once
// Errors are values: an operation returns its result or an Error whose text is
// what reaches the operator ("link not found: Link not found").
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

struct Error {
  std::string message;
  int code = 0;  // errno of the root cause when there is one, else 0
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int code = 0) {
  return std::unexpected(Error{std::move(message), code});
}

// "phrase: cause", keeping the cause's errno: the %w of our message templates.
inline Error wrap(std::string_view phrase, const Error& cause) {
  std::string text(phrase);
  text += ": ";
  text += cause.message;
  return Error{std::move(text), cause.code};
}

// The errno's standard text with a lower-case first letter ("file exists").
std::string errnoText(int err);

inline Error errnoError(int err) { return Error{errnoText(err), err}; }

// A failed file operation in the usual "op path: reason" form,
// e.g. "open /etc/corvane-router/metadata.json: permission denied".
inline Error pathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(err);
  return Error{std::move(text), err};
}

}  // namespace corvane
