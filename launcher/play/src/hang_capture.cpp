/*
 * Writes the hang capture of a hung game process into the run's "capture" folder: modules.txt
 * lists each mapped file with the address span it covers, game.dmp is a text report of the
 * process's /proc status, each thread's state, wait channel and kernel stack, and its memory map,
 * and capture.json records the time, run, process, module count and whether the report was
 * written. The maps text is read once and feeds both the module list and the report. A /proc file
 * that cannot be read marks its own line "(not readable)" instead of failing the capture.
 */
#include "tarvo/launcher/play/hang_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "tarvo/core/error.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::launcher {
namespace {

// capture.json; its keys in alphabetical order.
struct CaptureInfo {
  std::string at;
  bool dump = false;
  std::uint64_t modules = 0;
  std::uint64_t pid = 0;
  std::string run;
};

}  // namespace
}  // namespace tarvo::launcher

namespace tarvo::core::json {

// Describes CaptureInfo to the json serialiser, its fields listed in the same alphabetical order
// as the struct.
template <>
struct Record<launcher::CaptureInfo> {
  static constexpr std::string_view name = "CaptureInfo";
  static constexpr auto fields = std::make_tuple(
      field("at", &launcher::CaptureInfo::at), field("dump", &launcher::CaptureInfo::dump),
      field("modules", &launcher::CaptureInfo::modules), field("pid", &launcher::CaptureInfo::pid),
      field("run", &launcher::CaptureInfo::run));
};

}  // namespace tarvo::core::json

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::watch::win";
// Stands in for any per-thread or maps value that could not be read, and for an empty wait
// channel.
constexpr std::string_view kNotReadable = "(not readable)";
// /proc files of the hung game; the memory map of a large game stays far below it.
constexpr std::uint64_t kProcFileLimit = 64 * 1024 * 1024;

// None when read_whole_file fails, its limit being kProcFileLimit; the bytes become text
// unchanged.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = core::read_whole_file(path, kProcFileLimit);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The next whitespace-separated field of `line`, consumed.
std::string_view next_field(std::string_view& line) {
  // Only spaces separate fields, as in maps lines: from "  a b" it returns "a" and leaves " b".
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  // find's npos exceeds any size, so min lets the last field run to the line's end.
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

// The whole text must be hex: "7f00" gives 32512, while "7f0x" or an empty text gives none.
std::optional<std::uint64_t> hex_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of "Key:" in a /proc status text, without the whitespace after the colon.
std::string status_value(std::string_view status, std::string_view key) {
  std::size_t at = 0;
  while (at < status.size()) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    // The colon must follow the key directly, so "Name" does not match "NameX:", and a bare "Name"
    // line is skipped.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      const std::size_t value = line.find_first_not_of(" \t");
      return value == std::string_view::npos ? std::string() : std::string(line.substr(value));
    }
    at = end + 1;
  }
  return {};
}

std::string with_line_end(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::vector<std::uint64_t> thread_ids(const fs::path& proc) {
  std::vector<std::uint64_t> ids;
  std::error_code ec;
  // The error_code form stops quietly when the task folder vanishes or cannot be listed, keeping
  // the ids found so far.
  for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::uint64_t id = 0;
    const auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (err == std::errc() && p == name.data() + name.size()) ids.push_back(id);
  }
  // Numeric order, so the report lists threads by id and not in directory order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The text capture: only what the kernel tells about the process, never its memory. None when
// the process cannot be read at all (it has gone, or we may not look at it).
std::optional<std::string> text_capture(platform::ProcessId pid, const std::optional<std::string>& maps) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const auto status = read_text(proc / "status");
  // Without the process's own status there is no capture at all.
  if (!status) return std::nullopt;

  std::string out = fmt::format("Hang capture of process {}\n\n== status\n{}", pid, with_line_end(*status));
  for (const std::uint64_t tid : thread_ids(proc)) {
    const fs::path task = proc / "task" / std::to_string(tid);
    const auto task_status = read_text(task / "status");
    const auto wchan = read_text(task / "wchan");
    const auto stack = read_text(task / "stack");
    out += fmt::format("\n== thread {}\nname: {}\nstate: {}\nwait channel: {}\nkernel stack:\n{}", tid,
                       task_status ? status_value(*task_status, "Name") : std::string(kNotReadable),
                       task_status ? status_value(*task_status, "State") : std::string(kNotReadable),
                       wchan && !wchan->empty() ? *wchan : std::string(kNotReadable),
                       stack ? with_line_end(*stack) : std::string(kNotReadable) + "\n");
  }
  out += "\n== maps\n" + (maps ? with_line_end(*maps) : std::string(kNotReadable) + "\n");
  return out;
}

}  // namespace

// One entry per file path in order of first appearance, its span running from the lowest start to
// the highest end of its mappings: a file mapped at 1000-3000 and 5000-6000 (hex) gives 0x5000
// bytes, gap included.
std::vector<MappedModule> mapped_modules(std::string_view maps) {
  struct Span {
    std::string path;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
  };
  std::vector<Span> spans;
  std::size_t at = 0;
  while (at < maps.size()) {
    const std::size_t end = std::min(maps.find('\n', at), maps.size());
    std::string_view line = maps.substr(at, end - at);
    at = end + 1;
    // "start-end perms offset dev inode   path"
    const std::string_view range = next_field(line);
    next_field(line);  // perms
    next_field(line);  // offset
    next_field(line);  // device
    const std::string_view inode = next_field(line);
    const std::size_t path_start = line.find_first_not_of(' ');
    // Inode 0 or no path means an anonymous mapping; names not starting with '/', such as [heap],
    // are dropped next.
    if (path_start == std::string_view::npos || inode == "0") continue;
    const std::string_view path = line.substr(path_start);
    if (!path.starts_with('/')) continue;
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) continue;
    const auto low = hex_number(range.substr(0, dash));
    const auto high = hex_number(range.substr(dash + 1));
    // A malformed range, or one ending below its start, skips just that line.
    if (!low || !high || *high < *low) continue;

    auto known = std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.path == path; });
    if (known == spans.end()) {
      spans.push_back({std::string(path), *low, *high});
    } else {
      known->low = std::min(known->low, *low);
      known->high = std::max(known->high, *high);
    }
  }
  std::vector<MappedModule> modules;
  modules.reserve(spans.size());
  for (auto& s : spans) modules.push_back({std::move(s.path), s.high - s.low});
  return modules;
}

HangCaptureResult write_hang_capture(const fs::path& runs_dir, std::string_view run_id, platform::ProcessId pid,
                                     const core::Clock& clock) {
  const fs::path folder = runs_dir / run_id / "capture";
  // No folder means a default result and no files written.
  if (!core::create_private_folder(folder)) return {};

  // Captured stays true even if every file below fails; `dump` alone tells whether the report
  // exists.
  HangCaptureResult result{.captured = true};
  const auto maps = read_text(fs::path("/proc") / std::to_string(pid) / "maps");
  std::string modules_text;
  if (maps) {
    const auto modules = mapped_modules(*maps);
    // Shown in KiB rounded down: 0x5000 bytes (20480) gives 20 KB.
    for (const auto& m : modules) modules_text += fmt::format("{}\t{} KB\n", m.path, m.span_bytes >> 10);
    result.modules = modules.size();
  }
  (void)core::write_file_replace(folder / "modules.txt", modules_text, core::FileAccess::OwnerOnly);

  const fs::path dump = folder / "game.dmp";
  const auto capture = text_capture(pid, maps);
  result.dump = capture && core::write_file_replace(dump, *capture, core::FileAccess::OwnerOnly).has_value();
  // Removes any game.dmp left when the report failed, so dump false means no report file.
  if (std::error_code ec; !result.dump) fs::remove(dump, ec);

  const CaptureInfo info{core::rfc3339_from_unix(clock.now_utc().seconds), result.dump, result.modules, pid,
                         std::string(run_id)};
  (void)core::write_file_replace(folder / "capture.json", core::json::to_pretty(info), core::FileAccess::OwnerOnly);

  core::log::info(kTarget, "run {}: hang captured ({} modules, dump {})", run_id, result.modules,
                  result.dump ? "written" : "failed");
  return result;
}

}  // namespace tarvo::launcher
