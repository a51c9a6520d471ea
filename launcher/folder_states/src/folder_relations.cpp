#include "tarvo/launcher/folder_states/folder_relations.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

// The nearest ancestor of `path` (itself included) that can be looked at, and its stat.
std::optional<fs::path> nearest_existing(fs::path path, struct stat& st) {
  for (;;) {
    if (::stat(path.c_str(), &st) == 0) return path;
    fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    path = std::move(parent);
  }
}

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return without_trailing_slashes(a.string()) == without_trailing_slashes(b.string());
}

fs::path canonical_folder(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  // Walk up by text until a level resolves; the levels below it do not exist yet, so no link
  // among them can change where they lead and they are appended as written.
  std::vector<fs::path> missing;
  fs::path level = absolute;
  for (;;) {
    if (char* resolved = ::realpath(level.c_str(), nullptr)) {
      fs::path out(resolved);
      std::free(resolved);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
      return fs::path(without_trailing_slashes(out.lexically_normal().string()));
    }
    fs::path parent = level.parent_path();
    if (parent.empty() || parent == level) break;
    if (!level.filename().empty()) missing.push_back(level.filename());
    level = std::move(parent);
  }
  return fs::path(without_trailing_slashes(absolute.lexically_normal().string()));
}

bool folder_inside(const fs::path& inner, const fs::path& outer) {
  const std::string in = canonical_folder(inner).string();
  const std::string out = canonical_folder(outer).string();
  if (in.size() <= out.size() || !in.starts_with(out)) return false;
  return out == "/" || in[out.size()] == '/';
}

bool folders_overlap(const fs::path& a, const fs::path& b) {
  return same_folder(a, b) || folder_inside(a, b) || folder_inside(b, a);
}

bool same_drive(const fs::path& folder, const fs::path& target) {
  struct stat sf {};
  struct stat st {};
  if (!nearest_existing(folder, sf) || !nearest_existing(target, st)) return false;
  return sf.st_dev == st.st_dev;
}

}  // namespace tarvo::launcher
