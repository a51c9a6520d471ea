// game_view_shape: the view's records, state variants and enums, walked from GameView through
// the JSON field tables.
#include "tarvo/launcher/views/game_view_shape.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <variant>

#include "tarvo/launcher/views/game_view.hpp"

namespace tarvo::launcher {

namespace {

// The pages' name of each enum the view carries. An enum added to the view without a name here
// does not compile.
template <class E>
struct EnumTitle;
template <>
struct EnumTitle<core::JobKind> {
  static constexpr std::string_view name = "JobKind";
};
template <>
struct EnumTitle<core::ProgressPhase> {
  static constexpr std::string_view name = "ProgressPhase";
};

template <class T>
struct is_map : std::false_type {};
template <class V>
struct is_map<std::map<std::string, V>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... Vs>
struct is_variant<std::variant<Vs...>> : std::true_type {};

class ShapeWalk {
 public:
  std::vector<ShapeRow> rows;

  // The type name of T, adding T's row (and the rows of what it uses) the first time.
  template <class T>
  std::string type_of() {
    if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return "number";
    } else if constexpr (is_map<T>::value) {
      return "map:" + type_of<typename T::mapped_type>();
    } else if constexpr (is_variant<T>::value) {
      static_assert(std::is_same_v<T, GameState>, "the view's only variant is its state");
      if (seen_.insert("GameState").second) add_states(static_cast<T*>(nullptr));
      return "GameState";
    } else if constexpr (std::is_enum_v<T>) {
      const std::string name(EnumTitle<T>::name);
      if (seen_.insert(name).second) {
        ShapeRow row{"enum", name, {}, {}};
        for (const auto& entry : core::json::EnumNames<T>::names) row.values.emplace_back(entry.second);
        rows.push_back(std::move(row));
      }
      return name;
    } else {
      static_assert(core::json::IsRecord<T>, "a field type the pages cannot be told about");
      const std::string name(core::json::Record<T>::name);
      if (seen_.insert(name).second) rows.push_back(ShapeRow{"record", name, fields_of<T>(), {}});
      return name;
    }
  }

 private:
  std::set<std::string> seen_;

  template <class T>
  std::vector<ShapeField> fields_of() {
    std::vector<ShapeField> fields;
    core::json::detail::for_each_field<T>([&](const auto& fd) {
      using M = std::remove_cvref_t<decltype(std::declval<T>().*(fd.member))>;
      if constexpr (core::json::is_optional<M>::value) {
        fields.push_back(ShapeField{std::string(fd.key), type_of<typename M::value_type>(), true});
      } else {
        fields.push_back(ShapeField{std::string(fd.key), type_of<M>(), false});
      }
    });
    return fields;
  }

  // The variants stay together, after everything their fields use.
  template <class... Vs>
  void add_states(std::variant<Vs...>*) {
    std::vector<ShapeRow> states;
    (states.push_back(ShapeRow{"state", std::string(core::json::Record<Vs>::name), fields_of<Vs>(), {}}), ...);
    rows.insert(rows.end(), std::make_move_iterator(states.begin()), std::make_move_iterator(states.end()));
  }
};

}  // namespace

std::vector<ShapeRow> game_view_shape() {
  ShapeWalk walk;
  walk.type_of<GameView>();
  return std::move(walk.rows);
}

}  // namespace tarvo::launcher
