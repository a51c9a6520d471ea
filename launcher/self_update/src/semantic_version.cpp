// Semantic-version order for the update check. Numbers are compared as digit strings, so a
// number of any length compares correctly without overflow.
#include <algorithm>
#include <vector>

#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

namespace {

struct Version {
  std::vector<std::string_view> core;  // major, minor, patch
  std::vector<std::string_view> pre;
  std::vector<std::string_view> build;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool plain_number(std::string_view s) { return all_digits(s) && (s.size() == 1 || s.front() != '0'); }

std::optional<Version> parse(std::string_view text) {
  Version v;
  std::string_view rest = text;
  std::string_view build;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    v.build = split_dots(build);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = split_dots(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  v.core = split_dots(rest);
  if (v.core.size() != 3 || !std::ranges::all_of(v.core, plain_number)) return std::nullopt;
  for (std::string_view id : v.pre) {
    if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
    if (all_digits(id) && !plain_number(id)) return std::nullopt;
  }
  for (std::string_view id : v.build) {
    if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
  }
  return v;
}

int compare_numbers(std::string_view a, std::string_view b) {
  // Leading zeros of build identifiers do not change a number's value.
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return (c > 0) - (c < 0);
}

// Identifier lists: numeric below alphanumeric, numbers by value, text by bytes, and on a tie
// the longer list is higher.
int compare_identifiers(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool a_num = all_digits(a[i]);
    const bool b_num = all_digits(b[i]);
    int c = 0;
    if (a_num && b_num) {
      c = compare_numbers(a[i], b[i]);
    } else if (a_num != b_num) {
      c = a_num ? -1 : 1;
    } else {
      const int raw = a[i].compare(b[i]);
      c = (raw > 0) - (raw < 0);
    }
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse(a);
  const auto vb = parse(b);
  if (!va || !vb) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (const int c = compare_numbers(va->core[i], vb->core[i]); c != 0) return c;
  }
  // A release ranks above its pre-releases.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  if (const int c = compare_identifiers(va->pre, vb->pre); c != 0) return c;
  // Build metadata last: none ranks below any.
  if (va->build.empty() != vb->build.empty()) return va->build.empty() ? -1 : 1;
  return compare_identifiers(va->build, vb->build);
}

}  // namespace tarvo::launcher
