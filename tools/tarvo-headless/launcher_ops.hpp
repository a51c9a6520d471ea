#pragma once
// Operations of `tarvo-headless launcher`. Each arrives as one JSON array on standard input,
// ["name", arg1, arg2, ...], and answers with one line {"op":"name","ok":VALUE} or
// {"op":"name","error":"TEXT"}. Operations are named after the front-end's commands; each
// group lives in its own file (commands/launcher_*.cpp) and registers itself with a static
// OperationRegistration, so the read loop never changes when operations are added.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tarvo/launcher/commands/dispatcher.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/testing/recording_app.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::headless {

// What an argument must be. `null` stands for an absent optional argument.
enum class ArgKind {
  Text,          // a JSON string
  OptionalText,  // a string or null
  Unsigned,      // an integer 0 .. 2^64-1
  Number,        // any JSON number
  Flag,          // true or false
  Json,          // any JSON value, kept as its text
};

// The decoded arguments of one operation, in order, each of the kind its table entry names.
class OpArgs {
 public:
  using Value = std::variant<std::monostate, std::string, std::uint64_t, double, bool>;

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::optional<std::string> optional_text(std::size_t i) const;
  std::uint64_t unsigned_number(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
  bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  // The argument's JSON text as it stood in the line (Json arguments).
  const std::string& json(std::size_t i) const { return std::get<std::string>(values_.at(i)); }

  // Appends the next argument's value (one of Value's kinds).
  template <class T>
  void push(T&& value) {
    values_.emplace_back(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(value));
  }

 private:
  std::vector<Value> values_;
};

// The driver's state that operations reach.
class LauncherSession {
 public:
  virtual ~LauncherSession() = default;
  virtual launcher::Launcher& launcher() = 0;
  virtual launcher::RecordingApp& app() = 0;
  // The ticket store of the data folder (<data>/tickets.json), shared by every operation of the run.
  virtual launcher::TicketStore& tickets() = 0;
  // The pages' command layer over this launcher, its ticket store and the data folder.
  virtual const launcher::commands::Dispatcher& commands() = 0;
  // The driver's data folder and its "logs" folder.
  virtual const launcher::Paths& paths() const = 0;
  // Consumes one emission of `event`, counting those made before the call; false when none
  // came within `timeout`.
  virtual bool wait_event(std::string_view event, std::chrono::duration<double> timeout) = 0;
};

// The JSON text of the answer's value (none writes null), or the error text.
using OpResult = std::expected<std::optional<std::string>, std::string>;

struct Operation {
  std::string_view name;
  std::vector<ArgKind> args;
  // Runs on the driver's thread, one operation at a time.
  OpResult (*run)(LauncherSession& session, const OpArgs& args);
  // How many of the last arguments (OptionalText) a line may leave out; they read as none.
  std::size_t optional_tail = 0;
};

struct OperationRegistration {
  explicit OperationRegistration(Operation operation);
};

// The registered operation named `name`, or null.
const Operation* find_operation(std::string_view name);

}  // namespace tarvo::headless
