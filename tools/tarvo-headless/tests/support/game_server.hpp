#pragma once
// A download server for the tool's tests: builds of one game made by the packer beside channel
// documents signed with the test key, named on the tool's command line the way a launcher
// configuration names its trusted keys.

#include <string>
#include <string_view>
#include <vector>

#include "game_builds.hpp"
#include "signed_server.hpp"

namespace tarvo::test {

class GameServer {
 public:
  const std::filesystem::path& root() const { return signed_.root(); }

  // Builds `files` as build `build_id` of "mirandel" for this machine's platform.
  pack::ManifestRef build(const std::string& build_id, const Files& files);
  // Signs a channel document that offers `build_id` on `channel`, replacing an older one.
  void publish(const std::string& channel, const std::string& build_id);
  // "<kid>=<public key>" as the tool's --key takes it.
  std::string key_arg() const;
  // A launcher configuration that downloads from this server (its folder, or `location` where
  // a mirror serves it), trusts its key and lists the games of `games_json` (a JSON array).
  std::string launcher_config(std::string_view games_json, const std::string& location = {}) const;
  // The arguments of a `command` run (install, update, repair) against `location`.
  std::vector<std::string> job_args(const std::string& command, const std::string& location,
                                    const std::string& channel, const std::filesystem::path& dir) const;

 private:
  SignedServer signed_;
  std::uint64_t seq_ = 0;
};

// The answer lines ({"op":…}) of a `tarvo-headless launcher` run's output, in order; the
// application-handle calls between them are left out.
std::vector<std::string> answers_of(const std::string& out);

}  // namespace tarvo::test
