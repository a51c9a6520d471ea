/*
 * Parses a command's arguments of the form `--name value` or `--name` into a map from each name to
 * every value given. Each command passes the names that take a value and the names that are bare
 * flags. Anything else, a positional argument, or a valued option with nothing after it is
 * returned as an error message. value() gives the last value, values() all of them in order, and
 * flag() whether the name appeared at all. command_failed and usage_failed print under the
 * command's name and return 1 and 2 as exit statuses.
 */
#include "tarvo/pack/sign_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace tarvo::pack {

std::expected<SignOptions, std::string> SignOptions::parse(std::span<const std::string> args,
                                                           std::initializer_list<std::string_view> valued,
                                                           std::initializer_list<std::string_view> flags) {
  SignOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) return std::unexpected(fmt::format("unexpected argument '{}'", arg));
    const std::string_view name = std::string_view(arg).substr(2);
    // Flags are checked first, so a name in both lists acts as a flag. A flag stores an empty
    // string so that its name appears in the map.
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      options.values_[std::string(name)].emplace_back();
      continue;
    }
    if (std::find(valued.begin(), valued.end(), name) == valued.end()) {
      return std::unexpected(fmt::format("unknown option '{}'", arg));
    }
    // The next argument is taken as the value even when it begins with "--".
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", arg));
    options.values_[std::string(name)].push_back(args[++i]);
  }
  return options;
}

// When an option is repeated, the last value wins. A given flag yields "" here.
std::optional<std::string> SignOptions::value(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> SignOptions::values(std::string_view name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// This is also true for a valued option that was given.
bool SignOptions::flag(std::string_view name) const { return values_.contains(name); }

std::expected<std::string, std::string> SignOptions::required(std::string_view name) const {
  auto v = value(name);
  if (!v) return std::unexpected(fmt::format("missing --{}", name));
  return std::move(*v);
}

int command_failed(std::string_view command, std::string_view message) {
  fmt::print(stderr, "tarvo-pack {}: {}\n", command, message);
  return 1;
}

int usage_failed(std::string_view command, std::string_view message, std::string_view usage) {
  fmt::print(stderr, "tarvo-pack {}: {}\nusage: tarvo-pack {}\n", command, message, usage);
  return 2;
}

}  // namespace tarvo::pack
