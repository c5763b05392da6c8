#include "internal/xio/error.h"

#include <cstdarg>

#include "internal/xio/format.h"

namespace xio {

struct Error::Rep {
  std::string message;
  Error cause;
};

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), Error()}));
}

Error Error::Errorf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = Vsprintf(format, ap);
  va_end(ap);
  return New(std::move(s));
}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), std::move(cause)}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

Error Error::Unwrap() const { return rep_ ? rep_->cause : Error(); }

bool Error::Is(const Error& target) const {
  for (Error e = *this; e; e = e.Unwrap()) {
    if (e == target) return true;
  }
  return !target && !*this;
}

// Defined here, before any other component's globals can use them: every
// component links this library and only compares against these values at run
// time, never during static initialisation.
const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");

}  // namespace xio
