#pragma once
// The one table of the commands the two pages call: each row names the command, says whether
// it runs on the UI thread or on the command pool, lists its arguments in decoding order and
// the shared objects it looks up first, and points at its body. The dispatcher, the shell's
// permission check, `tarvo-headless commands` and the benchmarks read it; nothing else knows a
// command by name.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvo/launcher/app/app_handle.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {
class Launcher;
class TicketStore;
class PetState;
struct Paths;
struct SelfUpdateContext;
}  // namespace tarvo::launcher

namespace tarvo::launcher::commands {

enum class Runs : std::uint8_t {
  Ui,     // to its end inside dispatch, on the UI thread
  Async,  // on the command pool; dispatch returns at once
};

// How one argument is read from its key of the call's JSON object.
enum class ArgKind : std::uint8_t {
  Text,           // a string; missing or null refused
  OptionalText,   // a string, or none when missing or null
  Flag,           // true or false
  Number,         // any JSON number, as a double
  Texts,          // an array of strings
  SettingsPatch,  // the settings page's patch, object or array form
  ReportInput,    // the report form, object or array form
};

// The shared objects a command looks up before its arguments. The application handle ("app")
// is every command's and never missing; it is not listed.
enum class StateKey : std::uint8_t { Launcher, Paths, Tickets };

// The most characters (Unicode code points) a text argument may hold. Checked as arguments are
// decoded, before any body runs: whatever a command accepts may end up in a record file, and
// that file must stay small enough to be read back.
inline constexpr std::size_t kNameChars = 256;      // ids, channels, builds, titles, languages, categories
inline constexpr std::size_t kPathChars = 4096;     // folders, files and links
inline constexpr std::size_t kMessageChars = 2000;  // a problem description or an answer to support
inline constexpr std::size_t kContactChars = 200;   // how support may reach the player

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  // The most characters of a Text or OptionalText, and of each text of Texts. The texts of the
  // record kinds have limits of their own: SettingsPatch's onGameStart and language kNameChars;
  // ReportInput's category kNameChars, description kMessageChars, contact kContactChars.
  std::size_t max_chars = kNameChars;
};

// One decoded argument; the alternative follows its ArgKind.
using ArgValue = std::variant<std::string, std::optional<std::string>, bool, double, std::vector<std::string>,
                              SettingsPatch, ReportInput>;

// Makes the self-update's context for one call (the shell's restarts the program).
using SelfUpdateFactory = std::function<SelfUpdateContext()>;

// What a body gets: the application's services, the shared objects its row names (the others
// are null), and its arguments in the row's order.
struct Invocation {
  std::string_view command;
  AppHandle& app;
  Launcher* launcher = nullptr;
  const Paths* paths = nullptr;
  TicketStore* tickets = nullptr;
  // The application's own services that stand beside the handle: the pet window's state and
  // the self-update's context. Null where the program has none.
  PetState* pet = nullptr;
  const SelfUpdateFactory* self_update = nullptr;
  std::vector<ArgValue> args;

  const std::string& text(std::size_t i) const { return std::get<std::string>(args.at(i)); }
  const std::optional<std::string>& optional_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(args.at(i));
  }
  bool flag(std::size_t i) const { return std::get<bool>(args.at(i)); }
  double number(std::size_t i) const { return std::get<double>(args.at(i)); }
  const std::vector<std::string>& texts(std::size_t i) const { return std::get<std::vector<std::string>>(args.at(i)); }
};

// A body's answer: the result as compact JSON text ("null" for nothing), or the sentence the
// call is rejected with.
using Outcome = std::expected<std::string, std::string>;
using Body = Outcome (*)(Invocation& call);

struct CommandRow {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  std::vector<StateKey> state;
  Body body;
};

// The rows in table order. Built once, lives for the process; any thread.
std::span<const CommandRow> command_table();

// The row named exactly `name` (byte for byte, whole string), or null.
const CommandRow* find_command(std::string_view name);

// "text", "optionalText", "flag", "number", "texts", "record SettingsPatch", "record ReportInput".
std::string_view arg_kind_name(ArgKind kind);
// "l", "paths", "tickets".
std::string_view state_key_name(StateKey key);

}  // namespace tarvo::launcher::commands
