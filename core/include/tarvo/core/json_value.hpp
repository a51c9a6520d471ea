#pragma once
// A JSON value of any shape, for documents that have no fixed record: answers of a web API
// that are judged member by member, and records assembled at run time. It reads and writes
// through the one JSON reader and writer (`json.hpp`), so the syntax rules and failure texts
// are theirs. Objects are maps ordered by the bytes of their keys; a key given twice keeps its
// later value.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvo/core/json.hpp"

namespace tarvo::core::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(std::uint64_t v) : data_(v) {}
  Value(std::int64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Array v) : data_(std::move(v)) {}
  Value(Object v) : data_(std::move(v)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_object() const { return std::holds_alternative<Object>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }

  // The held value when it has that type, else null.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The member `key` of an object; null for a missing member or a value that is no object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value&) const = default;

 private:
  friend struct Codec<Value>;
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

template <>
struct Codec<Value> {
  static void read(Reader& r, Value& out);
  // Non-finite numbers are written as null.
  static void write(Writer& w, const Value& v);
};

}  // namespace tarvo::core::json
