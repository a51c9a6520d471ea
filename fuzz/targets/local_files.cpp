// The launcher's and the engine's own files, read from disk as they would be after a crash, a
// full disk or a hand edit: the install state, the local manifest, done.log, the commit journal,
// settings.json, tickets.json, the run records and the launcher configuration.
#include "fuzz_support.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/settings/settings.hpp"
#include "tarvo/launcher/app/startup_config.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [which, rest] = fuzz::select(data, size, 8);
  const std::filesystem::path& root = fuzz::scratch_folder();
  const std::filesystem::path game = root / "game";
  switch (which) {
    case 0:
      fuzz::put_file(core::state_dir(game) / "state.json", rest);
      (void)core::read_install_state(game);
      break;
    case 1:
      if (fuzz::decodes_past_fuzz_limit(rest)) break;
      fuzz::put_file(core::state_dir(game) / "manifest.json.zst", rest);
      (void)core::read_local_manifest(game);
      break;
    case 2: {
      fuzz::put_file(root / "done.log", rest);
      for (const std::string& entry : core::read_done_log(root / "done.log")) {
        TARVO_FUZZ_CHECK(!entry.empty() && entry.find('\n') == std::string::npos);
      }
      break;
    }
    case 3: (void)core::parse_journal(fuzz::as_text(rest.data(), rest.size())); break;
    case 4:
      fuzz::put_file(root / "settings.json", rest);
      (void)launcher::load_settings(root / "settings.json");
      break;
    case 5:
      fuzz::put_file(root / "tickets.json", rest);
      (void)launcher::tickets_store(root / "tickets.json");
      break;
    case 6:
      fuzz::put_file(root / "runs" / "runs.json", rest);
      (void)launcher::load_runs(root / "runs");
      break;
    case 7:
      fuzz::put_file(root / "launcher.json", rest);
      (void)launcher::read_launcher_config((root / "launcher.json").string());
      break;
  }
  return 0;
}
