/*
 * Saves HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, points the first two into a temporary folder, and
 * on destruction restores each variable or unsets it when it was unset.
 */
#include "session_env.hpp"

#include <stdlib.h>

namespace tarvo::test {

TempSession::TempSession() {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // Only the home folder is created; the config folder is not.
  std::filesystem::create_directories(home());
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
}

TempSession::~TempSession() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

}  // namespace tarvo::test
