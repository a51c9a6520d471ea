#include "tarvo/launcher/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "tarvo/core/json.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher::commands {

namespace {

// The most texts a list argument takes. The only list names tickets, of which the store keeps
// 20; a call with millions would hold the store's lock for tickets x ids comparisons.
constexpr std::size_t kMostTexts = 100;
// The most keys of an object in the arguments: a command names at most four, a record six.
constexpr std::size_t kMostKeys = 64;
// The whole call. The largest the pages send is a list of 100 ticket ids (101 keys and elements,
// under 160 kB even at 256 characters each written as six-byte escapes), or a report of 2,000
// characters; the deepest a record inside the arguments object (two levels). Each bound stands
// well above that, so only a call no page makes meets it, and it is refused before reading
// costs much more than the text itself: limits per object and per list alone let nesting build
// millions of members out of a few of each.
constexpr std::size_t kMostBytes = 1024 * 1024;
constexpr std::size_t kMostMembers = 1000;
constexpr std::size_t kMostDepth = 16;
// Every object and list of a call's arguments, the unknown ones included, is held to these
// while it is read, so a page cannot make the reader build millions of members first.
constexpr core::json::Limits kArgumentLimits{
    .object_keys = kMostKeys, .list_elements = kMostTexts, .members = kMostMembers, .depth = kMostDepth};

// The members of the call's arguments object, each as the JSON text it stood as (a key given
// twice keeps its later value), or the reader's failure when the text is no JSON or passes
// kArgumentLimits, with the key whose value was being read then (none when the failure lies
// in the call itself: its length, its own keys, its syntax between members).
struct ArgumentTexts {
  std::map<std::string, std::string, std::less<>> members;
  std::optional<std::string> syntax_error;
  std::optional<std::string> failed_key;
};

ArgumentTexts split_arguments(std::string_view text) {
  ArgumentTexts out;
  if (text.size() > kMostBytes) {
    out.syntax_error = fmt::format("arguments of more than {} bytes", kMostBytes);
    return out;
  }
  core::json::Reader reader(text, kArgumentLimits);
  std::size_t value_start = 0;
  try {
    if (reader.peek_nonblank() != '{') {
      // Not an object: no key is present. Still a JSON value, or the reader says what is wrong.
      reader.skip_value();
      reader.end();
      return out;
    }
    reader.enter();
    reader.eat();
    core::json::Walk walk;
    std::string key;
    while (reader.next_key(walk, key)) {
      reader.parse_colon();
      reader.peek_nonblank();
      value_start = reader.index();
      out.failed_key = key;
      reader.skip_value();
      out.failed_key.reset();
      out.members.insert_or_assign(key, std::string(text.substr(value_start, reader.index() - value_start)));
    }
    reader.leave();
    reader.end_object();
    reader.end();
  } catch (core::json::Error& error) {
    out.members.clear();
    out.syntax_error = error.message();
    // The bound on all members together may be passed in a small value after large ones: the
    // value is to blame only when it fails read on its own, at the depth it stands at.
    if (out.failed_key) {
      core::json::Reader alone(text.substr(value_start), kArgumentLimits);
      try {
        alone.enter();
        alone.skip_value();
        out.failed_key.reset();
      } catch (core::json::Error&) {
      }
    }
  }
  return out;
}

template <class T>
std::expected<ArgValue, std::string> read_as(std::string_view text) {
  auto value = core::json::parse<T>(text, kArgumentLimits);
  if (!value) return std::unexpected(value.error().message());
  return ArgValue(std::in_place_type<T>, std::move(*value));
}

// Characters, not bytes: the page's limits count what the player typed. The text is UTF-8
// (the reader refuses anything else), so every byte that does not continue a sequence starts a
// character.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> too_long(std::string_view text, std::size_t limit, std::string_view field = {}) {
  if (characters(text) <= limit) return std::nullopt;
  if (field.empty()) return fmt::format("longer than {} characters", limit);
  return fmt::format("`{}` is longer than {} characters", field, limit);
}

// The first text of `value` beyond its limit, as the refusal's reason.
std::optional<std::string> long_text_in(const ArgValue& value, const ArgSpec& spec) {
  switch (spec.kind) {
    case ArgKind::Text: return too_long(std::get<std::string>(value), spec.max_chars);
    case ArgKind::OptionalText: {
      const auto& text = std::get<std::optional<std::string>>(value);
      return text ? too_long(*text, spec.max_chars) : std::nullopt;
    }
    case ArgKind::Texts:
      for (const std::string& text : std::get<std::vector<std::string>>(value)) {
        if (auto reason = too_long(text, spec.max_chars)) return reason;
      }
      return std::nullopt;
    case ArgKind::SettingsPatch: {
      const auto& patch = std::get<SettingsPatch>(value);
      if (patch.on_game_start) {
        if (auto reason = too_long(*patch.on_game_start, kNameChars, "onGameStart")) return reason;
      }
      if (patch.language) return too_long(*patch.language, kNameChars, "language");
      return std::nullopt;
    }
    case ArgKind::ReportInput: {
      const auto& input = std::get<ReportInput>(value);
      if (auto reason = too_long(input.category, kNameChars, "category")) return reason;
      if (auto reason = too_long(input.description, kMessageChars, "description")) return reason;
      return too_long(input.contact, kContactChars, "contact");
    }
    case ArgKind::Flag:
    case ArgKind::Number: return std::nullopt;
  }
  return std::nullopt;
}

// One argument: its value, or the reason it was refused.
std::expected<ArgValue, std::string> decode_one(const ArgumentTexts& given, const ArgSpec& spec) {
  const auto member = given.members.find(spec.key);
  if (member == given.members.end()) {
    if (spec.kind == ArgKind::OptionalText) return ArgValue(std::optional<std::string>());
    return std::unexpected(fmt::format("missing required key `{}`", spec.key));
  }
  switch (spec.kind) {
    case ArgKind::Text: return read_as<std::string>(member->second);
    case ArgKind::OptionalText: return read_as<std::optional<std::string>>(member->second);
    case ArgKind::Flag: return read_as<bool>(member->second);
    case ArgKind::Number: return read_as<double>(member->second);
    case ArgKind::Texts: return read_as<std::vector<std::string>>(member->second);
    case ArgKind::SettingsPatch: return read_as<SettingsPatch>(member->second);
    case ArgKind::ReportInput: return read_as<ReportInput>(member->second);
  }
  return std::unexpected(std::string("unknown argument kind"));
}

std::expected<ArgValue, std::string> decode_argument(const ArgumentTexts& given, const ArgSpec& spec) {
  auto value = decode_one(given, spec);
  if (!value) return value;
  if (auto reason = long_text_in(*value, spec)) return std::unexpected(std::move(*reason));
  return value;
}

// Looks up the row's shared objects, then decodes its arguments, then runs its body; the first
// failure is the answer and nothing after it runs. A body that throws is answered with the
// failure text: no exception leaves a command.
void run_row(const CommandRow& row, const SharedObjects& shared, const Call& call, const Reply& reply) {
  try {
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<const Paths> paths;
    std::shared_ptr<TicketStore> tickets;
    for (const StateKey key : row.state) {
      bool present = false;
      switch (key) {
        case StateKey::Launcher: present = (launcher = shared.launcher()) != nullptr; break;
        case StateKey::Paths: present = (paths = shared.paths()) != nullptr; break;
        case StateKey::Tickets: present = (tickets = shared.tickets()) != nullptr; break;
      }
      if (!present) return reply(false, state_not_available(state_key_name(key), row.name));
    }

    const std::shared_ptr<const SelfUpdateFactory> self_update = shared.self_update();
    Invocation invocation{.command = row.name, .app = *shared.app()};
    invocation.launcher = launcher.get();
    invocation.paths = paths.get();
    invocation.tickets = tickets.get();
    invocation.pet = shared.pet();
    invocation.self_update = self_update.get();

    if (!row.args.empty()) {
      auto args = decode_arguments(row.args, call.args_json);
      if (!args) return reply(false, invalid_argument(args.error().key, row.name, args.error().reason));
      invocation.args = std::move(*args);
    }

    Outcome outcome = row.body(invocation);
    if (outcome) reply(true, std::move(*outcome));
    else reply(false, std::move(outcome.error()));
  } catch (const std::exception& error) {
    reply(false, command_failed(row.name, error.what()));
  } catch (...) {
    reply(false, command_failed(row.name, "unknown error"));
  }
}

}  // namespace

std::expected<std::vector<ArgValue>, ArgumentRefusal> decode_arguments(std::span<const ArgSpec> specs,
                                                                       std::string_view args_json) {
  std::vector<ArgValue> values;
  if (specs.empty()) return values;
  const ArgumentTexts given = split_arguments(args_json);
  if (given.syntax_error) {
    // Blamed on an argument only when its own value broke the reading: excess under a key no
    // argument names, or in the call as a whole, is the call's.
    const bool named = given.failed_key && std::ranges::any_of(specs, [&](const ArgSpec& spec) {
                         return spec.key == *given.failed_key;
                       });
    return std::unexpected(ArgumentRefusal{named ? *given.failed_key : std::string(), *given.syntax_error});
  }
  for (const ArgSpec& spec : specs) {
    auto value = decode_argument(given, spec);
    if (!value) return std::unexpected(ArgumentRefusal{std::string(spec.key), std::move(value.error())});
    values.push_back(std::move(*value));
  }
  return values;
}

void SharedObjects::set_launcher(std::shared_ptr<Launcher> launcher) {
  std::lock_guard lock(mutex_);
  launcher_ = std::move(launcher);
}

void SharedObjects::set_paths(Paths paths) {
  std::lock_guard lock(mutex_);
  paths_ = std::make_shared<const Paths>(std::move(paths));
}

void SharedObjects::set_tickets(std::shared_ptr<TicketStore> tickets) {
  std::lock_guard lock(mutex_);
  tickets_ = std::move(tickets);
}

void SharedObjects::set_pet(PetState* pet) {
  std::lock_guard lock(mutex_);
  pet_ = pet;
}

void SharedObjects::set_self_update(SelfUpdateFactory factory) {
  std::lock_guard lock(mutex_);
  self_update_ = std::make_shared<const SelfUpdateFactory>(std::move(factory));
}

std::shared_ptr<Launcher> SharedObjects::launcher() const {
  std::lock_guard lock(mutex_);
  return launcher_;
}

std::shared_ptr<const Paths> SharedObjects::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

std::shared_ptr<TicketStore> SharedObjects::tickets() const {
  std::lock_guard lock(mutex_);
  return tickets_;
}

PetState* SharedObjects::pet() const {
  std::lock_guard lock(mutex_);
  return pet_;
}

std::shared_ptr<const SelfUpdateFactory> SharedObjects::self_update() const {
  std::lock_guard lock(mutex_);
  return self_update_;
}

Dispatcher::Dispatcher(std::shared_ptr<SharedObjects> shared, std::shared_ptr<TaskPool> pool)
    : shared_(std::move(shared)), pool_(std::move(pool)) {}

bool Dispatcher::dispatch(Call call, Reply reply) const {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr) return false;
  if (row->runs == Runs::Ui) {
    run_row(*row, *shared_, call, reply);
    return true;
  }
  // The task owns the call and shares the registry, so it outlives this dispatcher's caller.
  pool_->post([row, shared = shared_, call = std::move(call), reply = std::move(reply)] {
    run_row(*row, *shared, call, reply);
  });
  return true;
}

std::string command_not_found(std::string_view name) {
  // The name is the page's to choose: a long one is cut, so the refusal stays a sentence.
  constexpr std::size_t kMostShown = 64;
  std::size_t shown = 0;
  std::size_t cut = 0;
  for (; cut < name.size(); ++cut) {
    if ((static_cast<unsigned char>(name[cut]) & 0xC0) != 0x80 && shown++ == kMostShown) break;
  }
  if (cut == name.size()) return fmt::format("command {} not found", name);
  return fmt::format("command {}… not found", name.substr(0, cut));
}

std::string command_not_allowed(std::string_view name, std::string_view window) {
  return fmt::format("command {} not allowed for window {}", name, window);
}

std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reason) {
  if (key.empty()) return fmt::format("invalid arguments of command {}: {}", command, reason);
  return fmt::format("invalid argument `{}` of command {}: {}", key, command, reason);
}

std::string state_not_available(std::string_view key, std::string_view command) {
  return fmt::format("state `{}` not available for command {}", key, command);
}

std::string command_failed(std::string_view command, std::string_view what) {
  return fmt::format("command {} failed unexpectedly: {}", command, what);
}

}  // namespace tarvo::launcher::commands
