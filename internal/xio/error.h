// Error values shared by every component.
//
// An empty Error means success. Fixed errors (EOF, ErrNoSpace, ...) are single
// shared instances that callers compare by identity with ==; fresh errors carry
// a formatted message; a wrapping error keeps its cause and shows its own text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace xio {

class Error {
 public:
  Error() = default;

  // A new error value with the given text. Each call makes a distinct value.
  static Error New(std::string message);
  // A new error value with printf-style formatted text.
  static Error Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // A new error whose text is `message` and whose cause is `cause`.
  static Error Wrap(std::string message, Error cause);

  // True when this is an error (not success).
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The error's text; empty for success.
  const std::string& message() const;
  const char* c_str() const { return message().c_str(); }

  // The wrapped cause, or success if there is none.
  Error Unwrap() const;
  // True if this error or any error in its chain of causes is `target`.
  bool Is(const Error& target) const;

  // Identity comparison: two errors are equal only if they are the same value.
  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }
  friend bool operator!=(const Error& a, const Error& b) { return a.rep_ != b.rep_; }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// The end of the data: text "EOF".
extern const Error ErrEOF;
// A premature end inside a structure: text "unexpected EOF".
extern const Error ErrUnexpectedEOF;

}  // namespace xio
