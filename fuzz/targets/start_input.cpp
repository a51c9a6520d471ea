// What the program takes from whoever starts it and from the page: its arguments and the
// environment variables TARVO_LAUNCHER_CONFIG and TARVO_LAUNCHER_DATA_DIR, carried on into the
// desktop entries that start it again, and the addresses the page asks the media scheme for.
//   case 0: NUL-separated pieces: the data folder variable, the configuration variable, then the
//           command line (its first piece the program). The configuration chosen is the
//           variable or the argument after a "--config"; the data folder is the variable as
//           given; a desktop entry that repeats the start, read back as a desktop reads its
//           Exec line, gives the same program and arguments.
//   case 1: a media-scheme target: a name it accepts is one file name of the media folder.
#include "desktop_entries/src/desktop_entry.hpp"
#include "fuzz_support.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/app/startup_config.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/launcher/update_check/media.hpp"

using namespace tarvo;

namespace {

std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t nul = text.find('\0');
    pieces.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return pieces;
    text.remove_prefix(nul + 1);
  }
}

// The string value of a desktop entry's key as a reader undoes its escapes.
std::string unescaped_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\', out += value[i];
    }
  }
  return out;
}

// The program and arguments of an Exec value: blank-separated, double quotes around an argument
// with a backslash before '"', '`', '$' and '\' inside them, "%%" for '%'. None when the value
// breaks those rules (an unclosed quote, a field code).
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < exec.size()) {
    std::string arg;
    if (exec[i] == '"') {
      ++i;
      for (;; ++i) {
        if (i >= exec.size()) return std::nullopt;
        if (exec[i] == '"') break;
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        arg += exec[i];
      }
      ++i;
    } else {
      while (i < exec.size() && exec[i] != ' ') arg += exec[i++];
    }
    if (i < exec.size() && exec[i++] != ' ') return std::nullopt;
    std::string expanded;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] == '%') {
        if (k + 1 == arg.size() || arg[k + 1] != '%') return std::nullopt;
        ++k;
      }
      expanded += arg[k];
    }
    args.push_back(std::move(expanded));
  }
  return args;
}

std::optional<std::vector<std::string>> entry_command(const std::string& entry) {
  const std::size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = entry.find('\n', at + 1);
  return exec_arguments(unescaped_value(std::string_view(entry).substr(at + 6, end - at - 6)));
}

void start(std::string_view input) {
  std::vector<std::string> pieces = pieces_of(input);
  if (pieces.size() < 3) return;
  const std::optional<std::string> data_variable = pieces[0].empty() ? std::nullopt : std::optional(pieces[0]);
  const std::optional<std::string> config_variable = pieces[1] == "-" ? std::nullopt : std::optional(pieces[1]);
  const std::vector<std::string> args(pieces.begin() + 2, pieces.end());

  const auto config = launcher::choose_launcher_config_path(args, config_variable);
  if (config && config != config_variable) {
    bool after_option = false;
    for (std::size_t i = 1; i < args.size(); ++i) after_option |= args[i - 1] == "--config" && args[i] == *config;
    TARVO_FUZZ_CHECK(after_option);
  }
  if (data_variable) {
    auto paths = launcher::resolve_paths(data_variable);
    TARVO_FUZZ_CHECK(paths.has_value() && paths->data_dir == *data_variable && paths->logs_dir == paths->data_dir / "logs");
  }

  // The entries name the configuration and the data folder as absolute paths.
  launcher::LaunchIdentity identity;
  if (config) identity.config = "/" + *config;
  if (data_variable) identity.data_dir_variable = "/" + *data_variable;
  const std::vector<std::string> command = launcher::launch_command(identity, "/opt/Tarvo Launcher/" + args[0], {"--minimized"});
  const std::string entry = launcher::desktop_entry_text({.name = "Tarvo Launcher", .exec = command, .path = {}, .icon = {}});
  const auto read_back = entry_command(entry);
  TARVO_FUZZ_CHECK(read_back.has_value());
  TARVO_FUZZ_CHECK(*read_back == command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 2);
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  if (which == 0) {
    start(text);
    return 0;
  }
  if (auto name = launcher::media_name_of(text)) {
    TARVO_FUZZ_CHECK(name->find('/') == std::string_view::npos && name->find('?') == std::string_view::npos);
    TARVO_FUZZ_CHECK(launcher::media_mime_for_name(*name).has_value());
    TARVO_FUZZ_CHECK(text.find(*name) != std::string_view::npos);
  }
  // Before start-up has finished there is nothing to serve.
  TARVO_FUZZ_CHECK(launcher::media_protocol_handler(nullptr, text).status == 404);
  return 0;
}
