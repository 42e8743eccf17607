#pragma once
// Errors are values: an operation returns its result or an Error whose text is
// what reaches the operator ("link not found: Link not found").
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// What a caller must tell apart about a failure; the API answers each kind
// with its status (api/answer.hpp), never by reading the text.
enum class ErrorKind {
  invalid,      // the request itself is at fault: a bad value, a refused configuration
  notFound,     // the thing named is not there
  conflict,     // it clashes with the state: already open, open under another id
  unavailable,  // a part of the host that it needs is missing (no dnsmasq)
  failed,       // the host failed us: netlink, files, programs
};

struct Error {
  std::string message;
  int code = 0;  // errno of the root cause when there is one, else 0
  ErrorKind kind = ErrorKind::failed;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int code = 0) {
  return std::unexpected(Error{std::move(message), code});
}

// A failure of the given kind that has no errno behind it.
inline std::unexpected<Error> refuse(ErrorKind kind, std::string message) {
  return std::unexpected(Error{std::move(message), 0, kind});
}

// The same error, now of another kind: a caller that knows better, such as
// a configuration check whose failures are all the request's fault.
inline Error asKind(ErrorKind kind, Error e) {
  e.kind = kind;
  return e;
}

// "phrase: cause", keeping the cause's errno and kind: the %w of our message
// templates.
inline Error wrap(std::string_view phrase, const Error& cause) {
  std::string text(phrase);
  text += ": ";
  text += cause.message;
  return Error{std::move(text), cause.code, cause.kind};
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
