/*
 * Checks identifiers and relative paths from a manifest, joins such paths onto a folder, and folds
 * text to lower case so that paths can be compared case-insensitively. validate_relative_path
 * rejects absolute paths, backslashes and ':', then splits on '/' and passes each component to
 * component_problem. That function rejects names Windows cannot create: trailing dot or space,
 * control or reserved characters, and device names such as CON or COM1. The path is also refused
 * when its first component is the launcher's state folder. to_lower_unicode lowers pure ASCII by
 * hand and uses ICU case mapping for everything else.
 */
#include "tarvo/core/paths.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tarvo::core {

namespace {

// Characters allowed in a lower-case id; the build-id rule below adds upper-case ASCII letters.
bool is_lower_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}
bool is_build_id_char(char c) { return is_lower_id_char(c) || (c >= 'A' && c <= 'Z'); }

template <class Pred>
bool id_ok(std::string_view id, Pred allowed) {
  // Both id rules share these checks: 1 to 64 bytes, and the first byte may not be punctuation, so
  // "a-b" passes while "-ab" and "" fail.
  if (id.empty() || id.size() > 64) return false;
  const char first = id[0];
  if (first == '.' || first == '_' || first == '-') return false;
  return std::all_of(id.begin(), id.end(), allowed);
}

constexpr std::string_view kMustBeRelative = "must be relative, use '/' and contain no ':'";

// The stem is upper-cased with ASCII rules only. COM and LPT are reserved only when followed by a
// single digit from 1 to 9, so COM0 and COM10 pass.
bool is_reserved_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

// Only A-Z are folded; any other byte, including those of non-ASCII characters, must match
// exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The reason a component is refused, or empty when it passes.
std::string_view component_problem(std::string_view c) {
  // An empty component comes from "a//b" or from a trailing slash.
  if (c.empty() || c == "." || c == "..") return "empty, '.' or '..' component";
  if (c.back() == '.' || c.back() == ' ') return "component ends with '.' or space";
  for (const char ch : c) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || ch == '"' || ch == '*' || ch == '<' || ch == '>' || ch == '?' || ch == '|') {
      return "forbidden character";
    }
  }
  // The stem is the text before the first dot, so "con.txt" and "nul.tar.gz" are refused as well.
  // A name that begins with '.' has an empty stem and skips this check.
  const std::string_view stem = c.substr(0, c.find('.'));
  if (!stem.empty() && is_reserved_device_name(stem)) return "reserved Windows device name";
  return {};
}

}  // namespace

Result<void> validate_id(std::string_view kind, std::string_view id) {
  if (id_ok(id, is_lower_id_char)) return {};
  return std::unexpected(
      CoreError::invalid_data(fmt::format("{} '{}' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'", kind, id)));
}

Result<void> validate_build_id(std::string_view id) {
  if (id_ok(id, is_build_id_char)) return {};
  return std::unexpected(
      CoreError::invalid_data(fmt::format("build id '{}' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'", id)));
}

Result<void> validate_relative_path(std::string_view path) {
  // The 1024 limit counts bytes, not characters.
  if (path.empty() || path.size() > 1024) return std::unexpected(unsafe_path_error(path, "empty or too long"));
  if (path.front() == '/' || path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) {
    return std::unexpected(unsafe_path_error(path, kMustBeRelative));
  }
  std::size_t start = 0;
  std::string_view first_component;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Remembered so that the state-folder test below runs only on the top-level component;
    // "x/<state folder>" is accepted.
    if (start == 0) first_component = component;
    if (const auto problem = component_problem(component); !problem.empty()) {
      return std::unexpected(unsafe_path_error(path, problem));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (iequals_ascii(first_component, kStateFolderName)) {
    return std::unexpected(unsafe_path_error(path, "the launcher's own state folder"));
  }
  return {};
}

std::filesystem::path join_relative_path(const std::filesystem::path& folder, std::string_view path) {
  // Expects a path that validate_relative_path has accepted. A '/' is added only when out does not
  // already end in one, so an empty folder yields the path itself.
  std::string out = folder.native();
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::filesystem::path(std::move(out));
}

std::string to_lower_unicode(std::string_view text) {
  // Any byte of 0x80 or above means UTF-8 beyond ASCII, which needs ICU.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  // If ICU cannot be opened, the text comes back unchanged, so comparisons fall back to exact
  // spelling.
  if (U_FAILURE(status)) return std::string(text);
  // The buffer starts 16 bytes larger than the input because lowering can lengthen UTF-8 text.
  std::string out(text.size() + 16, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    // On overflow ICU reports the needed length in n, so the buffer is resized to exactly that and
    // the call is repeated.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

}  // namespace tarvo::core
