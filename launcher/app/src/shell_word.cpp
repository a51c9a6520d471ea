/*
 * Quotes text for a POSIX shell: text made only of the listed characters passes unchanged, and
 * anything else, empty included, is wrapped in single quotes.
 */
#include "tarvo/launcher/app/shell_word.hpp"

#include <algorithm>

namespace tarvo::launcher {

std::string shell_word(std::string_view text) {
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '=';
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  // Example: a'b becomes 'a'\''b', and an empty text becomes ''.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace tarvo::launcher
