#pragma once
// The shape of a game's view as the pages type it: every record, state variant and enum the
// view's JSON carries, with each field's key and type. Taken from the same field tables the
// view's JSON writer uses (game_view.hpp), so the two cannot drift. tarvo-headless prints it
// (`game-view`); the pages' types are generated from that print and checked against it.

#include <string>
#include <vector>

#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

struct ShapeField {
  std::string key;
  // "boolean", "number", "string", a record's or enum's name, "GameState", or "map:" and the
  // values' type (an object keyed by text).
  std::string type;
  bool nullable = false;
  bool operator==(const ShapeField&) const = default;
};

struct ShapeRow {
  // "enum", "record", or "state" (one variant of a game's state; `name` is its "kind").
  std::string what;
  std::string name;
  std::vector<ShapeField> fields;   // records and states
  std::vector<std::string> values;  // enums
  bool operator==(const ShapeRow&) const = default;
};

// Every type reached from GameView, each once, a type after the types its fields use. Pure; any
// thread.
std::vector<ShapeRow> game_view_shape();

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::ShapeField> {
  static constexpr std::string_view name = "ShapeField";
  static constexpr auto fields =
      std::make_tuple(field("key", &launcher::ShapeField::key), field("type", &launcher::ShapeField::type),
                      field("nullable", &launcher::ShapeField::nullable));
};

template <>
struct Record<launcher::ShapeRow> {
  static constexpr std::string_view name = "ShapeRow";
  static constexpr auto fields =
      std::make_tuple(field("what", &launcher::ShapeRow::what), field("name", &launcher::ShapeRow::name),
                      field_omit_default("fields", &launcher::ShapeRow::fields),
                      field_omit_default("values", &launcher::ShapeRow::values));
};

}  // namespace tarvo::core::json
