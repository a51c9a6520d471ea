/*
 * Reads any JSON text into a Value tree and writes a tree back. Reading dispatches on the first
 * non-blank byte and recurses through r.read for array items and object members, bracketing each
 * container with enter and leave. Writing visits whichever alternative the Value holds and drives
 * the matching Writer calls.
 */
#include "tarvo/core/json_value.hpp"

namespace tarvo::core::json {

namespace {
constexpr const char* kEofValue = "EOF while parsing a value";
}

// Returns null for a non-object or a missing key; the pointer refers into this Value's object.
const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (object == nullptr) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

void Codec<Value>::read(Reader& r, Value& out) {
  const int c = r.peek_nonblank();
  switch (c) {
    case -1:
      throw r.peek_error(kEofValue);
    case 'n':
    case 't':
    case 'f':
      // skip_value checks the whole word, so only null, true and false get past it.
      r.skip_value();
      out = c == 'n' ? Value() : Value(c == 't');
      return;
    case '"':
      r.eat();
      out = Value(r.parse_string_after_quote());
      return;
    case '[': {
      // Depth is claimed before the bracket is consumed; leave runs on both the success and
      // failure paths so the count stays balanced.
      r.enter();
      r.eat();
      Value::Array items;
      try {
        Walk walk;
        while (r.next_element(walk)) {
          Value item;
          r.read(item);
          items.push_back(std::move(item));
        }
      } catch (Error& e) {
        r.leave();
        if (!e.has_position()) r.settle_array_failure();
        throw;
      }
      r.leave();
      r.end_array();
      out = Value(std::move(items));
      return;
    }
    case '{': {
      r.enter();
      r.eat();
      Value::Object members;
      try {
        Walk walk;
        std::string key;
        while (r.next_key(walk, key)) {
          r.parse_colon();
          Value member;
          r.read(member);
          // For a repeated key the last value wins, though each occurrence still counted toward
          // the key limits.
          members.insert_or_assign(key, std::move(member));
        }
      } catch (Error& e) {
        r.leave();
        if (!e.has_position()) r.settle_object_failure();
        throw;
      }
      r.leave();
      r.end_object();
      out = Value(std::move(members));
      return;
    }
    default:
      break;
  }
  // Numbers keep the kind parse_number chose: unsigned, signed or float.
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Reader::Number n = r.parse_number();
    switch (n.kind) {
      case Reader::Number::Kind::Unsigned: out = Value(n.u); return;
      case Reader::Number::Kind::Signed: out = Value(n.i); return;
      case Reader::Number::Kind::Float: out = Value(n.f); return;
    }
  }
  throw r.peek_error("expected value");
}

void Codec<Value>::write(Writer& w, const Value& v) {
  std::visit(
      [&w](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(held);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.unsigned_integer(held);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.signed_integer(held);
        } else if constexpr (std::is_same_v<T, double>) {
          w.floating(held);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.string(held);
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          // element() before each item places commas and indentation.
          w.begin_array();
          for (const Value& item : held) {
            w.element();
            w.write(item);
          }
          w.end_array();
        } else {
          // Keys are written in the Object's iteration order.
          w.begin_object();
          for (const auto& [key, member] : held) {
            w.key(key);
            w.write(member);
          }
          w.end_object();
        }
      },
      v.data_);
}

}  // namespace tarvo::core::json
