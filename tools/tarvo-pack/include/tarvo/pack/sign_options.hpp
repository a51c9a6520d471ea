#pragma once
// Command-line options of the signing commands: "--name VALUE" pairs (a name may repeat) and
// "--flag" switches. Positional arguments and unknown names are errors.

#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::pack {

class SignOptions {
 public:
  // `valued` names take a value, `flags` do not; an error text names the offending argument.
  static std::expected<SignOptions, std::string> parse(std::span<const std::string> args,
                                                       std::initializer_list<std::string_view> valued,
                                                       std::initializer_list<std::string_view> flags = {});

  // The last value given for `name`, or none.
  std::optional<std::string> value(std::string_view name) const;
  // Every value given for `name`, in order.
  std::vector<std::string> values(std::string_view name) const;
  bool flag(std::string_view name) const;

  // The value of a required option, or "missing --name".
  std::expected<std::string, std::string> required(std::string_view name) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Prints "tarvo-pack {command}: {message}" on standard error and gives the exit status 1.
int command_failed(std::string_view command, std::string_view message);
// Prints the message and the usage line on standard error and gives the exit status 2.
int usage_failed(std::string_view command, std::string_view message, std::string_view usage);

}  // namespace tarvo::pack
