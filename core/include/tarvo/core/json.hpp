#pragma once
// The system's one JSON reader and writer.
//
// Records describe themselves once, in a field table (`Record<T>`), and that table drives
// reading (object form, or an array of the values in declared order) and writing (compact or
// pretty), so the field order is written once. The reader is strict and its failure texts are
// part of what the player and the logs see:
//   "missing field `x`", "duplicate field `x`", "invalid type: string \"a\", expected u32",
//   "invalid value: integer `-1`, expected u32", "invalid length 3, expected struct R with 5 elements",
//   "unknown variant `x`, expected one of `a`, `b`, `c`" and the syntax texts ("EOF while parsing
//   a value", "trailing characters", "expected value", ...), each followed by
//   " at line L column C", L and C counted from 1 and pointing at the last byte read.
// Unknown keys are skipped with their values, integers are range-checked for their width, and
// nothing but blanks (space, tab, CR, LF) may stand before or after the value. A reader given
// Limits refuses an object or a list past its bound as it reaches the key or element beyond it.
//
// Reading runs on the caller's thread and keeps no state between calls.

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvo::core::json {

// A reading failure. `line` 0 means the position is not known yet; the reader fills it in
// as the failure leaves the value that raised it.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::size_t line, std::size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}

  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }

  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string text() const;

 private:
  friend class Reader;
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// Bounds a reader keeps while it reads, so that a hostile text is refused before it costs time
// and memory rather than after: the most keys of one object and the most elements of one list,
// the most keys and elements of the whole text, and the most levels of nesting, nested and
// skipped values included (each object or list is one level). Past a bound, reading fails at the
// first key, element or bracket beyond it with "an object of more than {n} keys", "a list of
// more than {n} elements", "more than {n} keys and elements in all" or "values nested more than
// {n} deep". No bound by default (nesting then stops at the reader's own recursion limit).
struct Limits {
  std::size_t object_keys = std::numeric_limits<std::size_t>::max();
  std::size_t list_elements = std::numeric_limits<std::size_t>::max();
  std::size_t members = std::numeric_limits<std::size_t>::max();
  std::size_t depth = std::numeric_limits<std::size_t>::max();
};

// Where the walk through one object or list stands: before its first member, and how many it
// has read so far.
struct Walk {
  bool first = true;
  std::size_t count = 0;
};

// What a value turned out to be, for "invalid type" and "invalid value" texts.
std::string describe_unexpected_string(std::string_view s);  // string "..."
// A text quoted as debug output shows it: quote, backslash and control characters escaped.
std::string debug_quoted(std::string_view s);
std::string describe_float(double v);                        // floating point `1.5`

class Reader {
 public:
  explicit Reader(std::string_view input, Limits limits = {}) : data_(input), limits_(limits) {}

  // --- positions and errors -------------------------------------------------------------
  // A failure positioned at the last byte consumed.
  Error error(std::string message) const;
  // A failure positioned at the byte about to be read.
  Error peek_error(std::string message) const;
  // A failure with no position yet; the enclosing value read positions it.
  [[noreturn]] static void fail(std::string message);

  // --- low level --------------------------------------------------------------------------
  // Skips blanks and returns the next byte without consuming it, or -1 at the end.
  int peek_nonblank();
  int peek() const { return index_ < data_.size() ? static_cast<unsigned char>(data_[index_]) : -1; }
  void eat() { ++index_; }
  bool at_end() const { return index_ >= data_.size(); }
  std::size_t index() const { return index_; }

  // Reads a string value (the opening quote not yet consumed); throws "expected ..." texts of
  // its own only for syntax. Callers wanting a typed failure check the peeked byte first.
  std::string parse_string_after_quote();

  // A number already known to start here ('-' or a digit).
  struct Number {
    enum class Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  Number parse_number();

  // Reads and discards one value of any kind, checking its syntax (a number's form, not its
  // range: it is never converted).
  void skip_value();

  // Throws "invalid type: <what is here>, expected <expected>" (consuming a scalar found here).
  [[noreturn]] void invalid_type(std::string_view expected);

  // After the top-level value: only blanks may follow.
  void end();

  // --- values -------------------------------------------------------------------------------
  // Reads one value into `out` through its Codec; positions a failure that has none.
  template <class T>
  void read(T& out);

  // Depth guard for arrays and objects.
  void enter();
  void leave() { ++remaining_depth_; }

  // Object and array walking with the reader's exact comma and end rules, counting against the
  // reader's Limits. Returns false at the closing bracket (not consumed).
  bool next_key(Walk& walk, std::string& key);
  void parse_colon();
  bool next_element(Walk& walk);
  // The same walk without a count, for readers of a fixed number of values.
  bool next_element(bool& first);
  // Consume the closing bracket, or fail with the rule's text.
  void end_object();
  void end_array();
  // After a failure without position inside an object or array: consume what the reader would
  // have consumed before reporting, so the position matches.
  void settle_object_failure();
  void settle_array_failure();

  void fix_position(Error& e) const;

 private:
  // A number's text as the grammar reads it, not yet converted.
  struct NumberText {
    bool positive;
    bool is_float;
    std::string_view digits;  // without the sign
  };
  NumberText scan_number();
  // Objects and lists entered and not yet left.
  std::size_t nesting() const { return static_cast<std::size_t>(kRecursionLimit - remaining_depth_); }
  std::string too_deep() const;
  // One more key or element of the whole text, against Limits::members.
  void count_member();

  std::pair<std::size_t, std::size_t> position_of(std::size_t i) const;
  void parse_escape(std::string& out);
  std::uint16_t decode_hex_escape();
  bool parse_ident(std::string_view rest);

  std::string_view data_;
  Limits limits_;
  std::size_t index_ = 0;
  static constexpr int kRecursionLimit = 128;
  int remaining_depth_ = kRecursionLimit;
  std::size_t members_ = 0;
};

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void element();  // before each array element
  void end_array();

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void floating(double v);
  void string(std::string_view s);
  // Inserts already-written JSON text as one value.
  void raw(std::string_view json);

  template <class T>
  void write(const T& v);

  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void newline_indent();

  bool pretty_;
  std::string out_;
  int depth_ = 0;
  bool has_value_ = false;
};

// Writes `s` as a JSON string literal: only quote, backslash and control characters escaped.
// Text that is not UTF-8 is written as utf8_lossy makes it (each ill-formed sequence one
// U+FFFD), since the reader refuses anything else; callers that must keep such bytes (a path)
// refuse them before they reach a record.
void append_quoted(std::string& out, std::string_view s);

// ------------------------------------------------------------------------------------------
// Codecs: how one C++ type reads and writes. Specialise for a type of your own, or describe a
// record with Record<T> below.
template <class T, class = void>
struct Codec;

// Field table of a record. Specialise:
//   template <> struct Record<Chunking> {
//     static constexpr std::string_view name = "Chunking";
//     static constexpr auto fields = std::make_tuple(field("algo", &Chunking::algo), ...);
//   };
template <class T>
struct Record;

enum class Presence : std::uint8_t {
  Required,  // must be given (object: "missing field", array: "invalid length")
  Default,   // may be left out; keeps the value of a default-constructed record
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence = Presence::Required;
  // Writers leave the member out when it equals a value-initialised one (none, false, empty).
  bool omit_default = false;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, Presence::Required, false};
}
template <class T, class M>
constexpr Field<T, M> field_or_default(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, Presence::Default, false};
}
// May be left out when reading; left out when writing if it holds the default.
template <class T, class M>
constexpr Field<T, M> field_omit_default(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, Presence::Default, true};
}

template <class T>
concept IsRecord = requires { Record<T>::fields; Record<T>::name; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- entry points ------------------------------------------------------------------------

// Reads `text` as one T within `limits`; the error text carries the position.
template <class T>
std::expected<T, Error> parse(std::string_view text, Limits limits = {});

template <class T>
std::string to_compact(const T& value);
// Two-space indent, no final newline.
template <class T>
std::string to_pretty(const T& value);

// ------------------------------------------------------------------------------------------
// Primitive codecs.

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

namespace detail {
void read_unsigned(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view name);
void read_signed(Reader& r, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view name);
void read_double(Reader& r, double& out);

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static void read(Reader& r, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t v = 0;
      detail::read_unsigned(r, v, std::numeric_limits<T>::max(), detail::int_name<T>());
      out = static_cast<T>(v);
    } else {
      std::int64_t v = 0;
      detail::read_signed(r, v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::int_name<T>());
      out = static_cast<T>(v);
    }
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>) w.unsigned_integer(v);
    else w.signed_integer(v);
  }
};

template <>
struct Codec<double> {
  static void read(Reader& r, double& out) { detail::read_double(r, out); }
  static void write(Writer& w, double v) { w.floating(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& r, std::optional<T>& out);
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) w.write(*v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void read(Reader& r, std::vector<T>& out);
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      w.write(e);
    }
    w.end_array();
  }
};

// An object of string keys; a key given twice keeps its later value.
template <class V>
struct Codec<std::map<std::string, V>> {
  static void read(Reader& r, std::map<std::string, V>& out);
  static void write(Writer& w, const std::map<std::string, V>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      w.write(e);
    }
    w.end_object();
  }
};

// ---- enumerations travelling as strings --------------------------------------------------
// Specialise EnumNames<E> with `static constexpr std::array names = {std::pair{E::a, "a"}, ...};`
template <class E>
struct EnumNames;

std::string unknown_variant_text(std::string_view found, const std::vector<std::string_view>& expected);

template <class E>
  requires requires { EnumNames<E>::names; }
struct Codec<E> {
  static void read(Reader& r, E& out) {
    const int c = r.peek_nonblank();
    if (c != '"') {
      if (c < 0) throw r.peek_error("EOF while parsing a value");
      throw r.peek_error("expected value");
    }
    r.eat();
    const std::string s = r.parse_string_after_quote();
    for (const auto& [value, name] : EnumNames<E>::names) {
      if (s == name) {
        out = value;
        return;
      }
    }
    std::vector<std::string_view> expected;
    for (const auto& entry : EnumNames<E>::names) expected.push_back(entry.second);
    Reader::fail(unknown_variant_text(s, expected));
  }
  static void write(Writer& w, E v) {
    for (const auto& [value, name] : EnumNames<E>::names) {
      if (value == v) {
        w.string(name);
        return;
      }
    }
  }
};

template <class E>
  requires requires { EnumNames<E>::names; }
std::string_view enum_name(E v) {
  for (const auto& [value, name] : EnumNames<E>::names) {
    if (value == v) return name;
  }
  return {};
}

// ---- records -----------------------------------------------------------------------------

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fd) { (f(fd), ...); }, Record<T>::fields);
}

template <class T, class F>
void visit_field(std::size_t index, F&& f) {
  std::size_t i = 0;
  std::apply([&](const auto&... fd) { ((i++ == index ? (f(fd), 0) : 0), ...); }, Record<T>::fields);
}

template <class T>
std::size_t find_field(std::string_view key) {
  std::size_t found = static_cast<std::size_t>(-1);
  std::size_t i = 0;
  for_each_field<T>([&](const auto& fd) {
    if (found == static_cast<std::size_t>(-1) && fd.key == key) found = i;
    ++i;
  });
  return found;
}

std::string expecting_struct(std::string_view name);
std::string invalid_length_text(std::size_t got, std::string_view name, std::size_t count);

}  // namespace detail

template <class T>
  requires IsRecord<T>
struct Codec<T> {
  static constexpr std::size_t N = detail::field_count<T>();
  static_assert(N <= 64, "records have at most 64 fields");

  static void read(Reader& r, T& out) {
    const int c = r.peek_nonblank();
    if (c == '{') {
      r.enter();
      r.eat();
      try {
        read_object(r, out);
      } catch (Error& e) {
        r.leave();
        if (!e.has_position()) r.settle_object_failure();
        throw;
      }
      r.leave();
      r.end_object();
    } else if (c == '[') {
      r.enter();
      r.eat();
      try {
        read_array(r, out);
      } catch (Error& e) {
        r.leave();
        if (!e.has_position()) r.settle_array_failure();
        throw;
      }
      r.leave();
      r.end_array();
    } else if (c < 0) {
      throw r.peek_error("EOF while parsing a value");
    } else {
      r.invalid_type(detail::expecting_struct(Record<T>::name));
    }
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    detail::for_each_field<T>([&](const auto& fd) {
      const auto& m = v.*(fd.member);
      if (fd.omit_default && m == std::remove_cvref_t<decltype(m)>{}) return;
      w.key(fd.key);
      w.write(m);
    });
    w.end_object();
  }

 private:
  static void read_object(Reader& r, T& out) {
    std::bitset<64> seen;
    Walk walk;
    std::string key;
    while (r.next_key(walk, key)) {
      const std::size_t idx = detail::find_field<T>(key);
      if (idx == static_cast<std::size_t>(-1)) {
        r.parse_colon();
        r.skip_value();
        continue;
      }
      if (seen[idx]) Reader::fail("duplicate field `" + key + "`");
      r.parse_colon();
      detail::visit_field<T>(idx, [&](const auto& fd) { r.read(out.*(fd.member)); });
      seen.set(idx);
    }
    std::size_t i = 0;
    detail::for_each_field<T>([&](const auto& fd) {
      const std::size_t at = i++;
      if (seen[at] || fd.presence == Presence::Default) return;
      using M = std::remove_cvref_t<decltype(out.*(fd.member))>;
      // An optional member that is left out reads as none.
      if constexpr (is_optional<M>::value) {
        out.*(fd.member) = std::nullopt;
      } else {
        Reader::fail("missing field `" + std::string(fd.key) + "`");
      }
    });
  }

  static void read_array(Reader& r, T& out) {
    Walk walk;
    bool ended = false;
    // The length text names how many values the array gave, also when defaults were skipped.
    std::size_t given = 0;
    detail::for_each_field<T>([&](const auto& fd) {
      if (!ended && r.next_element(walk)) {
        r.read(out.*(fd.member));
        ++given;
        return;
      }
      ended = true;
      if (fd.presence == Presence::Default) return;
      Reader::fail(detail::invalid_length_text(given, Record<T>::name, N));
    });
  }
};

// ---- templates of the reader and writer ---------------------------------------------------

template <class T>
void Reader::read(T& out) {
  try {
    Codec<T>::read(*this, out);
  } catch (Error& e) {
    fix_position(e);
    throw;
  }
}

template <class T>
void Writer::write(const T& v) {
  Codec<T>::write(*this, v);
}

template <class T>
void Codec<std::optional<T>>::read(Reader& r, std::optional<T>& out) {
  if (r.peek_nonblank() == 'n') {
    r.skip_value();  // reads "null" or fails on a bad identifier
    out.reset();
    return;
  }
  T value{};
  r.read(value);
  out = std::move(value);
}

template <class T>
void Codec<std::vector<T>>::read(Reader& r, std::vector<T>& out) {
  const int c = r.peek_nonblank();
  if (c != '[') {
    if (c < 0) throw r.peek_error("EOF while parsing a value");
    r.invalid_type("a sequence");
  }
  r.enter();
  r.eat();
  out.clear();
  try {
    Walk walk;
    while (r.next_element(walk)) {
      T value{};
      r.read(value);
      out.push_back(std::move(value));
    }
  } catch (Error& e) {
    r.leave();
    if (!e.has_position()) r.settle_array_failure();
    throw;
  }
  r.leave();
  r.end_array();
}

template <class V>
void Codec<std::map<std::string, V>>::read(Reader& r, std::map<std::string, V>& out) {
  const int c = r.peek_nonblank();
  if (c != '{') {
    if (c < 0) throw r.peek_error("EOF while parsing a value");
    r.invalid_type("a map");
  }
  r.enter();
  r.eat();
  out.clear();
  try {
    Walk walk;
    std::string key;
    while (r.next_key(walk, key)) {
      r.parse_colon();
      V value{};
      r.read(value);
      out.insert_or_assign(key, std::move(value));
    }
  } catch (Error& e) {
    r.leave();
    if (!e.has_position()) r.settle_object_failure();
    throw;
  }
  r.leave();
  r.end_object();
}

template <class T>
std::expected<T, Error> parse(std::string_view text, Limits limits) {
  Reader r(text, limits);
  T value{};
  try {
    r.read(value);
    r.end();
  } catch (Error& e) {
    return std::unexpected(std::move(e));
  }
  return value;
}

template <class T>
std::string to_compact(const T& value) {
  Writer w(false);
  w.write(value);
  return w.take();
}

template <class T>
std::string to_pretty(const T& value) {
  Writer w(true);
  w.write(value);
  return w.take();
}

}  // namespace tarvo::core::json
