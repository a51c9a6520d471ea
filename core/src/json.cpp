/*
 * Parses and writes JSON text. A Reader walks a string_view with a byte index and turns failures
 * into Error values with a line and column. It caps nesting depth, keys per object, elements per
 * list and the total count of keys and elements. Codecs compose next_key, next_element, enter and
 * the end_* calls, while skip_value discards unread values without recursion. Primitive codecs
 * read booleans, strings and bounded integers and doubles, describing mismatches through
 * invalid_type; Writer appends compact or indented text, with has_value_ deciding where commas go.
 */
#include "tarvo/core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tarvo/core/utf8.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::core::json {

namespace {

// Shared end-of-input messages; each names the construct that was open when the data ran out.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

// Only the four JSON whitespace bytes count; form feed and vertical tab are not skipped and end up
// as unexpected characters.
bool is_blank(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Shortest text that reads back as the same double, laid out the way the system writes
// floating-point numbers: "1.5", "100.0", "1e20", "1.8446744073709552e19", "0.001".
std::string format_double(double v) {
  // Writer::floating never passes non-finite values here, so these spellings only appear through
  // describe_float.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Zero is handled apart because the digit and exponent split below needs a nonzero leading
  // digit; the sign bit keeps -0.0 apart from 0.0.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back exactly, e.g.
  // 1500 becomes "1.5e+03".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci looks like "-1.2345e+07"
  std::size_t pos = 0;
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  // Keeps the mantissa digits without the point: "1.5e+03" gives digits "15", length 2.
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const auto length = static_cast<int>(digits.size());
  // k is how many zeros must follow the digits to reach the decimal point. For 1500: exp10 3, kk
  // 4, length 2, k 2.
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;
  // Whole numbers with at most 16 integer digits are written out in full: 1500 gives "15" + "00" +
  // ".0" = "1500.0"; 1e20 has kk 21 and falls through to exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// ---- Error ---------------------------------------------------------------------------------

std::string Error::text() const {
  // position_of counts lines from 1, so a zero line means no position was attached and the message
  // stands alone.
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
      ++i;
      continue;
    }
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // C1 control characters U+0080..U+009F
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
      out += buf;
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  out += '"';
  return out;
}

std::string describe_unexpected_string(std::string_view s) { return "string " + debug_quoted(s); }

std::string describe_float(double v) { return "floating point `" + format_double(v) + "`"; }

// With three or more names the text reads "expected one of `a`, `b`, `c`"; with two, "`a` or `b`".
std::string unknown_variant_text(std::string_view found, const std::vector<std::string_view>& expected) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  if (expected.empty()) {
    // An empty list replaces the whole text rather than appending to it.
    out = "unknown variant `" + std::string(found) + "`, there are no variants";
  } else if (expected.size() == 1) {
    out += "`" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    out += "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) out += ", ";
      out += "`" + std::string(expected[i]) + "`";
    }
  }
  return out;
}

namespace detail {

std::string expecting_struct(std::string_view name) { return "struct " + std::string(name); }

// Chooses singular or plural: got 1, name P, count 2 gives "invalid length 1, expected struct P
// with 2 elements".
std::string invalid_length_text(std::size_t got, std::string_view name, std::size_t count) {
  return "invalid length " + std::to_string(got) + ", expected struct " + std::string(name) + " with " +
         std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace detail

// ---- Reader: positions -----------------------------------------------------------------------

std::pair<std::size_t, std::size_t> Reader::position_of(std::size_t i) const {
  const std::string_view before = data_.substr(0, i);
  const std::size_t nl = before.rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  return {line, i - start_of_line};
}

// Used after the offending byte was consumed, so index_ minus the line start is that byte's
// one-based column.
Error Reader::error(std::string message) const {
  const auto [line, column] = position_of(index_);
  return Error(std::move(message), line, column);
}

Error Reader::peek_error(std::string message) const {
  // Adds one so the byte at index_, peeked but not consumed, gets the same one-based column;
  // clamped at the end of data.
  const auto [line, column] = position_of(std::min(data_.size(), index_ + 1));
  return Error(std::move(message), line, column);
}

// Throws with no position; fix_position adds one later from index_, and type errors are told apart
// from syntax errors by this missing position.
void Reader::fail(std::string message) { throw Error(std::move(message)); }

void Reader::fix_position(Error& e) const {
  // An error that already has a position keeps it, so only the innermost position survives.
  if (e.has_position()) return;
  const auto [line, column] = position_of(index_);
  e.line_ = line;
  e.column_ = column;
}

// ---- Reader: low level -----------------------------------------------------------------------

int Reader::peek_nonblank() {
  while (index_ < data_.size() && is_blank(static_cast<unsigned char>(data_[index_]))) ++index_;
  // Callers treat a negative result as end of input.
  return peek();
}

// Matches the rest of a keyword after its first letter was consumed. Each compared byte is
// consumed, so a mismatch is reported at the wrong byte; running out reports EOF. The result is
// always true.
bool Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= data_.size()) throw error(kEofValue);
    const char got = data_[index_++];
    if (got != expected) throw error("expected ident");
  }
  return true;
}

std::uint16_t Reader::decode_hex_escape() {
  // With fewer than four bytes left, index_ jumps to the end so the EOF error points at the end of
  // input.
  if (data_.size() - index_ < 4) {
    index_ = data_.size();
    throw error(kEofString);
  }
  std::uint16_t v = 0;
  bool ok = true;
  // All four bytes are read and index_ moves past them before a bad digit is reported, so the
  // error points after the escape.
  for (int k = 0; k < 4; ++k) {
    const char c = data_[index_ + static_cast<std::size_t>(k)];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) ok = false;
    v = static_cast<std::uint16_t>((v << 4) | (d < 0 ? 0 : d));
  }
  index_ += 4;
  if (!ok) throw error("invalid escape");
  return v;
}

void Reader::parse_escape(std::string& out) {
  if (index_ >= data_.size()) throw error(kEofString);
  const char ch = data_[index_++];
  switch (ch) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: throw error("invalid escape");
  }
  const std::uint16_t n1 = decode_hex_escape();
  // A value in DC00..DFFF cannot begin a pair and is refused.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) throw error("lone leading surrogate in hex escape");
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    if (index_ >= data_.size()) throw error(kEofString);
    if (data_[index_] != '\\') {
      ++index_;
      throw error("unexpected end of hex escape");
    }
    ++index_;
    if (index_ >= data_.size()) throw error(kEofString);
    if (data_[index_] != 'u') {
      ++index_;
      throw error("unexpected end of hex escape");
    }
    ++index_;
    const std::uint16_t n2 = decode_hex_escape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) throw error("lone leading surrogate in hex escape");
    // Joins the pair: D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
    const std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u;
    append_utf8(out, cp);
    return;
  }
  append_utf8(out, n1);
}

// Copies each run of plain bytes in one append, decoding escapes between runs. UTF-8 validity is
// checked once, over the assembled text at the closing quote, so that error points past the quote.
// Only bytes below 0x20 are refused raw; DEL and high bytes pass to the UTF-8 check.
std::string Reader::parse_string_after_quote() {
  std::string out;
  std::size_t start = index_;
  for (;;) {
    while (index_ < data_.size()) {
      const auto c = static_cast<unsigned char>(data_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ >= data_.size()) throw error(kEofString);
    const auto c = static_cast<unsigned char>(data_[index_]);
    if (c == '"') {
      out.append(data_.substr(start, index_ - start));
      ++index_;
      if (!valid_utf8(out)) throw error("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      out.append(data_.substr(start, index_ - start));
      ++index_;
      parse_escape(out);
      start = index_;
      continue;
    }
    ++index_;
    throw error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Checks JSON number grammar without converting. It returns the sign, whether a fraction or
// exponent appeared, and the text after any minus. "01" fails at its second digit, and "1." and
// "1e" fail for lack of digits.
Reader::NumberText Reader::scan_number() {
  bool positive = true;
  if (peek() == '-') {
    positive = false;
    ++index_;
  }
  const std::size_t digits_start = index_;
  if (index_ >= data_.size()) throw error(kEofValue);
  const char first = data_[index_++];
  if (first == '0') {
    const int n = peek();
    if (n >= '0' && n <= '9') throw peek_error("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (peek() >= '0' && peek() <= '9') ++index_;
  } else {
    throw error("invalid number");
  }
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    ++index_;
    std::size_t count = 0;
    while (peek() >= '0' && peek() <= '9') {
      ++index_;
      ++count;
    }
    // "1." at the end of input reports EOF; "1.x" reports an invalid number at the x.
    if (count == 0) {
      if (at_end()) throw peek_error(kEofValue);
      throw peek_error("invalid number");
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++index_;
    // The exponent sign is optional, but at least one digit must follow.
    if (peek() == '+' || peek() == '-') ++index_;
    if (index_ >= data_.size()) throw error(kEofValue);
    const char d = data_[index_++];
    if (d < '0' || d > '9') throw error("invalid number");
    while (peek() >= '0' && peek() <= '9') ++index_;
  }
  return NumberText{positive, is_float, data_.substr(digits_start, index_ - digits_start)};
}

// Integers that fit 64 bits unsigned become Unsigned when positive, or Signed when negative down
// to INT64_MIN. Everything else goes through strtod, including fractions, exponents, and integers
// too large either way; e.g. 18446744073709551616 fails from_chars and becomes the double
// 1.8446744073709552e19.
Reader::Number Reader::parse_number() {
  const auto [positive, is_float, digits] = scan_number();
  Number num{Number::Kind::Float};
  if (!is_float) {
    std::uint64_t u = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (res.ec == std::errc{}) {
      if (positive) {
        num.kind = Number::Kind::Unsigned;
        num.u = u;
        return num;
      }
      // "-0" becomes the float -0.0 so its sign is not lost in an integer.
      if (u == 0) {
        num.f = -0.0;
        return num;
      }
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        num.kind = Number::Kind::Signed;
        // Unsigned negation wraps: for "-9223372036854775808", u is 2^63, exactly max+1, and the
        // cast yields INT64_MIN.
        num.i = static_cast<std::int64_t>(0 - u);
        return num;
      }
    }
  }
  // strtod needs a terminated copy; the text carries no sign, so it is applied afterwards.
  // Overflow to infinity is refused, while underflow is not.
  std::string text(digits);
  double f = std::strtod(text.c_str(), nullptr);
  if (std::isinf(f)) throw error("number out of range");
  num.f = positive ? f : -f;
  return num;
}

// Consumes the offending scalar far enough to describe it, then fails, e.g. "invalid type: string
// \"x\", expected a boolean". A sequence or map is only named, not consumed. A malformed scalar
// throws its own syntax error first.
void Reader::invalid_type(std::string_view expected) {
  const int c = peek_nonblank();
  std::string what;
  switch (c) {
    case 'n':
      ++index_;
      parse_ident("ull");
      what = "null";
      break;
    case 't':
      ++index_;
      parse_ident("rue");
      what = "boolean `true`";
      break;
    case 'f':
      ++index_;
      parse_ident("alse");
      what = "boolean `false`";
      break;
    case '"':
      ++index_;
      what = describe_unexpected_string(parse_string_after_quote());
      break;
    case '[':
      what = "sequence";
      break;
    case '{':
      what = "map";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        const Number n = parse_number();
        if (n.kind == Number::Kind::Unsigned) what = "integer `" + std::to_string(n.u) + "`";
        else if (n.kind == Number::Kind::Signed) what = "integer `" + std::to_string(n.i) + "`";
        else what = describe_float(n.f);
        break;
      }
      if (c < 0) throw peek_error(kEofValue);
      throw peek_error("expected value");
  }
  fail("invalid type: " + what + ", expected " + std::string(expected));
}

void Reader::end() {
  // After the top-level value only whitespace may remain.
  if (peek_nonblank() >= 0) throw peek_error("trailing characters");
}

void Reader::enter() {
  // remaining_depth_ and the nesting limit are both checked; each guard undoes the decrement
  // before throwing, so the counter stays balanced with leave, which must follow every successful
  // enter.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    throw peek_error("recursion limit exceeded");
  }
  if (nesting() > limits_.depth) {
    ++remaining_depth_;
    throw peek_error(too_deep());
  }
}

std::string Reader::too_deep() const {
  return "values nested more than " + std::to_string(limits_.depth) + " deep";
}

void Reader::count_member() {
  // One total across the whole document, counted before each key or element is read.
  if (++members_ > limits_.members) {
    throw peek_error("more than " + std::to_string(limits_.members) + " keys and elements in all");
  }
}

// First entry needs no comma, later ones need one. Returns false at '}' without consuming it. On
// success index_ sits past the key's closing quote, with the colon left for parse_colon. For
// {"a":1,} the comma is consumed and the following brace is reported as a trailing comma.
bool Reader::next_key(Walk& walk, std::string& key) {
  int c = peek_nonblank();
  if (c == '}') return false;
  if (c == ',' && !walk.first) {
    ++index_;
    c = peek_nonblank();
  } else if (c >= 0) {
    if (!walk.first) throw peek_error("expected `,` or `}`");
    walk.first = false;
  } else {
    throw peek_error(kEofObject);
  }
  if (c == '"') {
    count_member();
    // walk.count limits keys per object; it is separate from the document-wide member count above.
    if (++walk.count > limits_.object_keys) {
      throw peek_error("an object of more than " + std::to_string(limits_.object_keys) + " keys");
    }
    ++index_;
    key = parse_string_after_quote();
    return true;
  }
  if (c == '}') throw peek_error("trailing comma");
  if (c < 0) throw peek_error(kEofValue);
  throw peek_error("key must be a string");
}

void Reader::parse_colon() {
  const int c = peek_nonblank();
  if (c == ':') {
    ++index_;
    return;
  }
  if (c < 0) throw peek_error(kEofObject);
  throw peek_error("expected `:`");
}

bool Reader::next_element(Walk& walk) {
  // Adds the per-list element limit to the comma and member checks of the bool overload.
  if (!next_element(walk.first)) return false;
  if (++walk.count > limits_.list_elements) {
    throw peek_error("a list of more than " + std::to_string(limits_.list_elements) + " elements");
  }
  return true;
}

// Returns false at ']' without consuming it; otherwise index_ is left at the element's first byte.
// Unlike the Walk overload, no per-list limit applies.
bool Reader::next_element(bool& first) {
  int c = peek_nonblank();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++index_;
    c = peek_nonblank();
  } else if (c >= 0) {
    if (!first) throw peek_error("expected `,` or `]`");
    first = false;
  } else {
    throw peek_error(kEofList);
  }
  if (c == ']') throw peek_error("trailing comma");
  if (c < 0) throw peek_error(kEofValue);
  count_member();
  return true;
}

void Reader::end_object() {
  // Consumes the closing brace that next_key stopped at.
  const int c = peek_nonblank();
  if (c == '}') {
    ++index_;
    return;
  }
  if (c == ',') throw peek_error("trailing comma");
  if (c < 0) throw peek_error(kEofObject);
  throw peek_error("trailing characters");
}

// Consumes the closing bracket; a comma here is reported as a trailing comma when ']' follows it.
void Reader::end_array() {
  const int c = peek_nonblank();
  if (c == ']') {
    ++index_;
    return;
  }
  if (c == ',') {
    ++index_;
    if (peek_nonblank() == ']') throw peek_error("trailing comma");
    throw peek_error("trailing characters");
  }
  if (c < 0) throw peek_error(kEofList);
  throw peek_error("expected `,` or `]`");
}

void Reader::settle_object_failure() {
  // Steps over a closing brace that is next, so the index_ that fix_position later reads lies past
  // the object.
  if (peek_nonblank() == '}') ++index_;
}

void Reader::settle_array_failure() {
  if (peek_nonblank() == ']') ++index_;
}

// Keeps one frame per open container; keys are parsed and discarded. Skipped values still count
// toward depth, per-container and total member limits.
void Reader::skip_value() {
  // Iterative, so that hostile nesting cannot exhaust the stack.
  struct Frame {
    char bracket;
    Walk walk;
  };
  std::vector<Frame> stack;
  for (;;) {
    // One value starts here.
    const int c = peek_nonblank();
    switch (c) {
      case 'n': ++index_; parse_ident("ull"); break;
      case 't': ++index_; parse_ident("rue"); break;
      case 'f': ++index_; parse_ident("alse"); break;
      case '"': ++index_; (void)parse_string_after_quote(); break;
      case '[':
      case '{':
        // Counts open frames on top of the current nesting: with depth 64, nesting 2 and 61 frames
        // open, 2+61+1 = 64 is allowed and one more fails.
        if (nesting() + stack.size() + 1 > limits_.depth) throw peek_error(too_deep());
        ++index_;
        stack.push_back(Frame{static_cast<char>(c), Walk{}});
        break;
      default:
        // Only its form is checked: a value no one reads is not refused for its size.
        if (c == '-' || (c >= '0' && c <= '9')) {
          (void)scan_number();
          break;
        }
        if (c < 0) throw peek_error(kEofValue);
        throw peek_error("expected value");
    }
    // Close finished containers, then find where the next value starts.
    for (;;) {
      if (stack.empty()) return;
      Frame& frame = stack.back();
      if (frame.bracket == '[') {
        if (!next_element(frame.walk)) {
          ++index_;
          stack.pop_back();
          continue;
        }
        break;
      }
      std::string key;
      if (!next_key(frame.walk, key)) {
        ++index_;
        stack.pop_back();
        continue;
      }
      parse_colon();
      break;
    }
  }
}

// ---- primitive readers ------------------------------------------------------------------------

void Codec<bool>::read(Reader& r, bool& out) {
  const int c = r.peek_nonblank();
  if (c == 't' || c == 'f') {
    // The first letter alone picks the value once skip_value has accepted the whole word.
    r.skip_value();  // reads "true" or "false", or fails on a bad identifier
    out = (c == 't');
    return;
  }
  if (c < 0) throw r.peek_error(kEofValue);
  r.invalid_type("a boolean");
}

void Codec<std::string>::read(Reader& r, std::string& out) {
  const int c = r.peek_nonblank();
  if (c == '"') {
    r.eat();
    out = r.parse_string_after_quote();
    return;
  }
  if (c < 0) throw r.peek_error(kEofValue);
  r.invalid_type("a string");
}

namespace detail {

// max bounds the target type and name appears in messages, e.g. "invalid value: integer `300`,
// expected " + name. "-0" parses as the float -0.0 and is refused as an invalid type, as is 1.0.
// fail throws, so no case falls through.
void read_unsigned(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view name) {
  const int c = r.peek_nonblank();
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Reader::Number n = r.parse_number();
    const std::string expected(name);
    switch (n.kind) {
      case Reader::Number::Kind::Unsigned:
        if (n.u > max) Reader::fail("invalid value: integer `" + std::to_string(n.u) + "`, expected " + expected);
        out = n.u;
        return;
      case Reader::Number::Kind::Signed:
        Reader::fail("invalid value: integer `" + std::to_string(n.i) + "`, expected " + expected);
      case Reader::Number::Kind::Float:
        Reader::fail("invalid type: " + describe_float(n.f) + ", expected " + expected);
    }
  }
  if (c < 0) throw r.peek_error(kEofValue);
  r.invalid_type(name);
}

void read_signed(Reader& r, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view name) {
  const int c = r.peek_nonblank();
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Reader::Number n = r.parse_number();
    const std::string expected(name);
    switch (n.kind) {
      case Reader::Number::Kind::Unsigned:
        // max is compared through an unsigned cast; negative integers take the Signed branch
        // below.
        if (n.u > static_cast<std::uint64_t>(max)) {
          Reader::fail("invalid value: integer `" + std::to_string(n.u) + "`, expected " + expected);
        }
        out = static_cast<std::int64_t>(n.u);
        return;
      case Reader::Number::Kind::Signed:
        if (n.i < min || n.i > max) {
          Reader::fail("invalid value: integer `" + std::to_string(n.i) + "`, expected " + expected);
        }
        out = n.i;
        return;
      case Reader::Number::Kind::Float:
        Reader::fail("invalid type: " + describe_float(n.f) + ", expected " + expected);
    }
  }
  if (c < 0) throw r.peek_error(kEofValue);
  r.invalid_type(name);
}

// Every number kind is accepted; integers beyond 2^53 are rounded by the cast.
void read_double(Reader& r, double& out) {
  const int c = r.peek_nonblank();
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Reader::Number n = r.parse_number();
    switch (n.kind) {
      case Reader::Number::Kind::Unsigned: out = static_cast<double>(n.u); return;
      case Reader::Number::Kind::Signed: out = static_cast<double>(n.i); return;
      case Reader::Number::Kind::Float: out = n.f; return;
    }
  }
  if (c < 0) throw r.peek_error(kEofValue);
  r.invalid_type("f64");
}

}  // namespace detail

// ---- Writer -----------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The reader takes UTF-8 only, so bytes that are not (a Latin-1 name from the environment, a
  // child's output) are written as U+FFFD: what is written always reads back.
  std::string mended;
  // Valid input is used as it stands and mended stays empty; invalid input always gains at least
  // one replacement, so mended is nonempty.
  if (!valid_utf8(raw)) mended = utf8_lossy(raw);
  const std::string_view s = mended.empty() ? raw : std::string_view(mended);
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(start));
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  // Two spaces per open container.
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::begin_object() {
  out_ += '{';
  ++depth_;
  // Cleared so the first key gets no comma.
  has_value_ = false;
}

void Writer::key(std::string_view k) {
  // Writes a comma before every key except the first. Setting has_value_ here keeps the comma
  // logic right even before the value is written.
  if (has_value_) out_ += ',';
  if (pretty_) newline_indent();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  has_value_ = true;
}

void Writer::end_object() {
  --depth_;
  // has_value_ still false means an empty object, written "{}" with no newline even when pretty.
  if (pretty_ && has_value_) newline_indent();
  out_ += '}';
  // The finished container counts as a value in its parent, so the next sibling gets a comma.
  has_value_ = true;
}

void Writer::begin_array() {
  out_ += '[';
  ++depth_;
  has_value_ = false;
}

// Called before each array element to place the comma and the indentation.
void Writer::element() {
  if (has_value_) out_ += ',';
  if (pretty_) newline_indent();
  has_value_ = true;
}

void Writer::end_array() {
  --depth_;
  // An empty array stays "[]" in pretty mode, as with objects.
  if (pretty_ && has_value_) newline_indent();
  out_ += ']';
  has_value_ = true;
}

void Writer::null() {
  out_ += "null";
  has_value_ = true;
}

void Writer::boolean(bool v) {
  out_ += v ? "true" : "false";
  has_value_ = true;
}

void Writer::unsigned_integer(std::uint64_t v) {
  out_ += std::to_string(v);
  has_value_ = true;
}

void Writer::signed_integer(std::int64_t v) {
  out_ += std::to_string(v);
  has_value_ = true;
}

void Writer::floating(double v) {
  // JSON has no spelling for NaN or infinity, so they are written as null.
  if (std::isfinite(v)) out_ += format_double(v);
  else out_ += "null";
  has_value_ = true;
}

void Writer::string(std::string_view s) {
  append_quoted(out_, s);
  has_value_ = true;
}

void Writer::raw(std::string_view json) {
  // Appended as it stands; the caller must pass one complete value.
  out_ += json;
  has_value_ = true;
}

}  // namespace tarvo::core::json
