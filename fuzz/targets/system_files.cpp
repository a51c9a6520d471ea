// Files of the system and the session the launcher reads: user-dirs.dirs, the mount table
// (/proc/self/mountinfo), a process's /proc stat and status, and the kernel's lock table.
#include <algorithm>

#include "fuzz_support.hpp"
#include "tarvo/launcher/install_dir/volumes.hpp"
#include "tarvo/platform/file_lock.hpp"
#include "tarvo/platform/process.hpp"
#include "tarvo/platform/user_dirs.hpp"

using namespace tarvo;

namespace {

bool decimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 5);
  const std::string_view text = fuzz::as_text(rest.data(), rest.size());
  switch (which) {
    case 0: {
      const std::filesystem::path home = "/home/player";
      for (const std::string_view key : {"XDG_DESKTOP_DIR", "XDG_DOWNLOAD_DIR"}) {
        // A folder from the file is absolute: the player's home or a path that starts at the root.
        if (auto folder = platform::user_dirs_value(text, key, home)) TARVO_FUZZ_CHECK(folder->is_absolute());
      }
      break;
    }
    case 1: {
      // Each mount comes from one line of the table: a line feed in a field is one the table
      // wrote as "\012", and decoding never makes a field longer.
      const bool escapes = text.find('\\') != std::string_view::npos;
      for (const launcher::Mount& mount : launcher::parse_mountinfo(text)) {
        for (const std::string* field : {&mount.mount_point, &mount.root, &mount.fs_type, &mount.source}) {
          TARVO_FUZZ_CHECK(escapes || field->find('\n') == std::string::npos);
          TARVO_FUZZ_CHECK(field->size() <= text.size());
        }
      }
      break;
    }
    case 2: {
      for (int field = 1; field <= 60; ++field) (void)platform::proc_stat_field(text, field);
      // Fields are counted after the command name's last ')': what stands there is the state.
      const auto close = text.rfind(')');
      if (close != std::string_view::npos && close + 3 <= text.size() && text.substr(close + 1, 1) == " ") {
        const std::string_view state = text.substr(close + 2, text.substr(close + 2).find_first_of(" \n"));
        if (!state.empty() && !decimal(state)) TARVO_FUZZ_CHECK(!platform::proc_stat_field(text, 3).has_value());
      }
      break;
    }
    case 3:
      for (const std::string_view key : {"RssAnon", "VmSwap", "VmRSS"}) {
        if (auto bytes = platform::proc_status_bytes(text, key)) TARVO_FUZZ_CHECK(*bytes % 1024 == 0);
      }
      break;
    case 4: {
      // The place asked for is the input's last line; the table is the rest.
      const std::size_t cut = text.rfind('\n');
      const std::string_view place = cut == std::string_view::npos ? text : text.substr(cut + 1);
      const std::string_view table = cut == std::string_view::npos ? std::string_view{} : text.substr(0, cut);
      if (platform::lock_table_names(table, place)) TARVO_FUZZ_CHECK(table.find(place) != std::string_view::npos);
      break;
    }
  }
  return 0;
}
