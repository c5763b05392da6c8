// The four value kinds and the text parsers they use.
#include <cstdint>
#include <limits>

#include "internal/gflag/flag.h"
#include "internal/xio/format.h"

namespace gflag {

namespace {

// Connects option text to the caller's variables. Each value class holds a pointer to a variable
// it does not own; Set stores text into it, and Update performs the action of the option given
// without an argument. parseBool and parseInt return a value along with any error, and the classes
// differ in whether they store it on failure. That matters because FlagSet may try Set on the
// following word and then fall back to Update.
xio::Error syntaxError(const std::string& s) {
  return xio::Error::New("parsing " + xio::Quote(s) + ": invalid syntax");
}

xio::Error rangeError(const std::string& s) {
  return xio::Error::New("parsing " + xio::Quote(s) + ": value out of range");
}

class boolVal : public Value {
 public:
  explicit boolVal(bool* p) : p_(p) {}
  std::variant<bool, int64_t, std::string> Get() const override { return *p_; }
  // Stores false on a syntax error; when FlagSet then falls back to Update, the variable still
  // ends up true.
  xio::Error Set(const std::string& s) override {
    xio::Result<bool> r = parseBool(s);
    *p_ = r.value;
    return r.err;
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  void Update() override { *p_ = true; }

 private:
  bool* p_;
};

class intVal : public Value {
 public:
  explicit intVal(int32_t* p) : p_(p) {}
  std::variant<bool, int64_t, std::string> Get() const override { return int64_t{*p_}; }
  xio::Error Set(const std::string& s) override {
    xio::Result<int32_t> r = parseInt(s);
    // The count must survive a failed Set: with the count at 1, a rejected following word leaves
    // it at 1 and Update then makes it 2.
    if (r.err) return r.err;
    *p_ = r.value;
    return xio::Error();
  }
  std::string String() const override { return std::to_string(*p_); }
  void Update() override {
    // Stops at the maximum, since signed overflow is undefined.
    if (*p_ < std::numeric_limits<int32_t>::max()) ++*p_;
  }

 private:
  int32_t* p_;
};

class stringVal : public Value {
 public:
  stringVal(std::string* p, std::string value) : p_(p), value_(std::move(value)) {}
  std::variant<bool, int64_t, std::string> Get() const override { return *p_; }
  xio::Error Set(const std::string& s) override {
    *p_ = s;
    return xio::Error();
  }
  std::string String() const override { return *p_; }
  void Update() override { *p_ = value_; }

 private:
  std::string* p_;
  std::string value_;
};

class presetVal : public Value {
 public:
  presetVal(int32_t* p, int32_t preset) : p_(p), preset_(preset) {}
  std::variant<bool, int64_t, std::string> Get() const override { return int64_t{*p_}; }
  xio::Error Set(const std::string& s) override {
    // The parser's result is stored even when it comes with an error.
    xio::Result<int32_t> r = parseInt(s);
    *p_ = r.value;
    return r.err;
  }
  std::string String() const override { return std::to_string(*p_); }
  void Update() override { *p_ = preset_; }

 private:
  int32_t* p_;
  int32_t preset_;
};

}  // namespace

std::unique_ptr<Value> boolValue(bool* p) { return std::make_unique<boolVal>(p); }
std::unique_ptr<Value> intValue(int32_t* p) { return std::make_unique<intVal>(p); }
std::unique_ptr<Value> stringValue(std::string* p, std::string value) {
  return std::make_unique<stringVal>(p, std::move(value));
}
std::unique_ptr<Value> presetValue(int32_t* p, int32_t preset) {
  return std::make_unique<presetVal>(p, preset);
}

xio::Result<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    return {true, xio::Error()};
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return {false, xio::Error()};
  }
  return {false, syntaxError(s)};
}

xio::Result<int32_t> parseInt(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    i++;
  }
  if (i == s.size()) return {0, syntaxError(s)};
  int base = 10;
  if (s[i] == '0') {
    // Setting bit 0x20 folds upper case to lower, so "0X1F" and "0x1f" both give 31.
    char next = i + 1 < s.size() ? static_cast<char>(s[i + 1] | 0x20) : '\0';
    // A prefix needs a digit after it. "0x" alone falls through to octal, where x is no valid
    // digit, and becomes a syntax error.
    bool longEnough = s.size() - i >= 3;
    if (longEnough && next == 'b') {
      base = 2;
      i += 2;
    } else if (longEnough && next == 'o') {
      base = 8;
      i += 2;
    } else if (longEnough && next == 'x') {
      base = 16;
      i += 2;
    } else {
      // So "010" is 8, "0" is 0 and "09" is a syntax error.
      base = 8;  // the leading 0 is itself an octal digit
    }
  }
  // Accumulate the magnitude; anything beyond 2^31 is out of range either way.
  const uint64_t limit = neg ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t v = 0;
  bool overflow = false;
  for (; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return {0, syntaxError(s)};
    }
    if (d >= base) return {0, syntaxError(s)};
    // After an overflow the digits are still checked but no longer added, so a bad character later
    // on gives a syntax error instead of a range error. Before each step v is at most 2^31, so the
    // product with a base of up to 16 fits in 64 bits.
    if (!overflow) {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      if (v > limit) overflow = true;
    }
  }
  if (overflow) {
    return {neg ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max(),
            rangeError(s)};
  }
  // Negated in 64 bits because 2^31 itself has no positive int32_t form; "-2147483648" is
  // accepted, while "2147483648" is out of range.
  int64_t signedV = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return {static_cast<int32_t>(signedV), xio::Error()};
}

}  // namespace gflag
