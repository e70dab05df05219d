#pragma once
// A failure that code can act on: its kind, for the code that branches, beside the sentence the
// user reads word for word. No code reads the sentence to learn what happened.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace ostl::core {

enum class ErrorKind {
  Failed,    // nothing that a caller tells apart
  NotFound,  // the program to start is not installed
  Exists,    // the name is taken
  TooLarge,  // past a reader's limits
  Unanswered,  // another program did not answer in time (it may at the next try)
  NotOpened,   // the opener couldn't open it; the sentence already names what
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string text;
  // The wrapped error's own text when `text` wraps one ("Couldn't compress: {}" wraps the
  // encoder's), for a caller that puts it in a sentence of its own; else empty.
  std::string cause;

  Error() = default;
  Error(ErrorKind k, std::string t, std::string c = {}) : kind(k), text(std::move(t)), cause(std::move(c)) {}
  // A failure of no particular kind: `return std::unexpected(sentence)` keeps working.
  Error(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
  Error(const char* t) : text(t) {}             // NOLINT(google-explicit-constructor)

  // Callers that only show or pass on the sentence take the error as its text.
  operator std::string() const { return text; }  // NOLINT(google-explicit-constructor)
};

// Written as its sentence (test messages, logs).
inline std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.text; }

}  // namespace ostl::core

// Formatted as its sentence.
template <>
struct fmt::formatter<ostl::core::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const ostl::core::Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
