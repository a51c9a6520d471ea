#pragma once
// The dispatcher: takes one call of a page, finds its row, looks up the shared objects, decodes
// the arguments, runs the body on the row's thread and answers once. It keeps no state of its
// own beyond the shared objects' registry and the pool it posts to, and adds no lock around
// bodies: each body takes the locks of what it touches.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "tarvo/launcher/commands/table.hpp"
#include "tarvo/launcher/commands/task_pool.hpp"
#include "tarvo/launcher/app/paths.hpp"

namespace tarvo::launcher::commands {

// One call of a page.
struct Call {
  std::string name;
  std::string args_json;  // the arguments object as JSON text
  std::string window;     // the calling window's label
};

// The one answer of a call: resolved with JSON text, or rejected with a sentence (plain text;
// the bridge makes it a JSON string). Called exactly once, from the UI thread or a pool thread.
using Reply = std::function<void(bool resolved, std::string text)>;

// The shared objects, registered by the program as it starts and looked up per call. Any
// thread; each lookup takes the registry's lock only for the copy.
class SharedObjects {
 public:
  explicit SharedObjects(AppHandlePtr app) : app_(std::move(app)) {}

  void set_launcher(std::shared_ptr<Launcher> launcher);
  void set_paths(Paths paths);
  void set_tickets(std::shared_ptr<TicketStore> tickets);
  // The pet's state and the self-update's context factory live as long as the process.
  void set_pet(PetState* pet);
  void set_self_update(SelfUpdateFactory factory);

  const AppHandlePtr& app() const { return app_; }
  std::shared_ptr<Launcher> launcher() const;
  std::shared_ptr<const Paths> paths() const;
  std::shared_ptr<TicketStore> tickets() const;
  PetState* pet() const;
  std::shared_ptr<const SelfUpdateFactory> self_update() const;

 private:
  const AppHandlePtr app_;
  mutable std::mutex mutex_;
  std::shared_ptr<Launcher> launcher_;
  std::shared_ptr<const Paths> paths_;
  std::shared_ptr<TicketStore> tickets_;
  PetState* pet_ = nullptr;
  std::shared_ptr<const SelfUpdateFactory> self_update_;
};

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<SharedObjects> shared, std::shared_ptr<TaskPool> pool);

  // Whether `call.name` is one of the table's commands; when it is not, `reply` is not called
  // and the caller rejects with command_not_found. A UI command has answered when this
  // returns; an async one answers later from a pool thread. The window's permission is the
  // caller's to test first (permissions.hpp). Called on the UI thread (or the one thread that
  // plays it: tarvo-headless's).
  bool dispatch(Call call, Reply reply) const;

  const std::shared_ptr<SharedObjects>& shared() const { return shared_; }

 private:
  std::shared_ptr<SharedObjects> shared_;
  std::shared_ptr<TaskPool> pool_;
};

// Why an argument was refused: its key and the reader's reason. The key is empty when the call
// as a whole was refused.
struct ArgumentRefusal {
  std::string key;
  std::string reason;
};

// The arguments `specs` ask for, read from the call's arguments object text in the specs'
// order; the first argument that is missing, of the wrong form or holds a text beyond its limit
// (ArgSpec::max_chars; the reason "longer than {} characters", or "`{field}` is longer than {}
// characters" for a record's text) refuses the call. A text that is no JSON, or passes the
// bounds every call is read within (its length, "arguments of more than 1048576 bytes"; each
// object and list; all its keys and elements; its depth), refuses with the reader's reason: the
// argument whose own value broke the reading (read alone, at its depth), else the whole call
// (empty key), since excess under a key no argument names or in the call's own keys is no
// argument's. A value under a key no argument names is only checked for its form. Pure; any
// thread (the dispatcher calls it before a body runs).
std::expected<std::vector<ArgValue>, ArgumentRefusal> decode_arguments(std::span<const ArgSpec> specs,
                                                                       std::string_view args_json);

// The layer's own refusals.
std::string command_not_found(std::string_view name);
std::string command_not_allowed(std::string_view name, std::string_view window);
// "invalid argument `{key}` of command {command}: {reason}", or for the whole call (an empty
// key) "invalid arguments of command {command}: {reason}".
std::string invalid_argument(std::string_view key, std::string_view command, std::string_view reason);
std::string state_not_available(std::string_view key, std::string_view command);
std::string command_failed(std::string_view command, std::string_view what);

}  // namespace tarvo::launcher::commands
