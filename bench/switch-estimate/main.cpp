// Cost of a switch estimate between two large builds that share most of their files, served
// from a local folder (so the figures are the launcher's own, not the network's).
//
//   bench_switch_estimate [files=20000] [repeats=50]
//
// Prints the time of the first estimate (history fetch and check, manifest fetch, hash check,
// decode, cache insert) and of each repeated one (history fetch and check, cache hit, the
// installed manifest read and decoded afresh, the estimate itself), and the manifest sizes.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tarvo/core/history.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/testing/recording_app.hpp"
#include "tarvo/pack/build.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/platform/system.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

pack::ManifestRef build(const fs::path& server, const std::string& id, std::uint64_t files, std::uint64_t changed) {
  pack::BuildSpec spec;
  spec.game = "mirandel";
  spec.build_id = id;
  spec.version = id;
  spec.exe = "bin/game";
  spec.files["bin/game"] = "game " + id;
  for (std::uint64_t i = 0; i < files; ++i) {
    std::string text = fmt::format("file {} of the game, the same in every build\n", i);
    if (i < changed) text += id;
    spec.files[fmt::format("data/{:03}/{}.txt", i % 500, i)] = std::move(text);
  }
  auto ref = pack::build_server(server, spec);
  if (!ref) {
    fmt::print(stderr, "packing {} failed: {}\n", id, ref.error().display());
    std::exit(1);
  }
  return std::move(*ref);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 50;
  const fs::path root = fs::temp_directory_path() / fmt::format("tarvo-bench-estimate-{}", ::getpid());
  const fs::path server = root / "server";
  const std::string platform(platform::platform_word());
  const pack::SigningKey key = pack::SigningKey::generate("bench");

  const pack::ManifestRef installed = build(server, "b1", files, 0);
  const pack::ManifestRef target = build(server, "b2", files, files / 10);
  core::HistoryDoc history{1, "mirandel", "qa", {}};
  for (const pack::ManifestRef* ref : {&target, &installed}) {
    history.entries.push_back(core::HistoryEntry{ref->manifest.build_id, ref->manifest.version, "", "", false, "",
                                                 core::FileRef{ref->path, ref->size, ref->hash}});
  }
  if (!pack::write_history_doc(server, platform, key, history)) return 1;
  // The installed build's manifest where the install keeps it; estimates read nothing else.
  fs::create_directories(root / "game" / ".tarvo");
  fs::copy_file(server / installed.path, root / "game" / ".tarvo" / "manifest.json.zst");

  launcher::LauncherConfig config;
  config.cdn = {server.string()};
  config.trusted_keys = {key.trusted_key()};
  launcher::GameConfig game;
  game.id = "mirandel";
  game.name = "Mirandel";
  game.folder_name = "Mirandel";
  config.games = {game};
  auto started = launcher::Launcher::create(std::make_shared<launcher::RecordingApp>(), config, root / "data");
  if (!started) {
    fmt::print(stderr, "start-up failed: {}\n", started.error());
    return 1;
  }
  launcher::Launcher& l = **started;
  l.change_settings([&](launcher::Settings& s) {
    s.games["mirandel"].channel = "qa";
    s.games["mirandel"].install_dir = (root / "game").string();
  });

  auto begin = Clock::now();
  auto first = launcher::qa_switch_estimate(l, "mirandel", std::string("b2"));
  const double first_ms = ms_since(begin);
  if (!first) {
    fmt::print(stderr, "estimate failed: {}\n", first.error());
    return 1;
  }
  begin = Clock::now();
  for (int i = 0; i < repeats; ++i) (void)launcher::qa_switch_estimate(l, "mirandel", std::string("b2"));
  const double repeat_ms = ms_since(begin) / repeats;

  fmt::print("qa_switch_estimate: {} files, manifests of {} bytes compressed ({} chunks), {} bytes to download\n",
             files + 1, target.size, target.manifest.chunks.size(), first->download_bytes);
  fmt::print("  first estimate       {:8.2f} ms\n", first_ms);
  fmt::print("  repeated estimate    {:8.2f} ms  (mean of {})\n", repeat_ms, repeats);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
