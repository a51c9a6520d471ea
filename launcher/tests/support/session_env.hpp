#pragma once
// A temporary desktop session for tests: HOME and XDG_CONFIG_HOME point into a fresh folder
// (XDG_DATA_HOME unset) until the object goes, then the environment is restored.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace tarvo::test {

class TempSession {
 public:
  TempSession();
  ~TempSession();
  TempSession(const TempSession&) = delete;
  TempSession& operator=(const TempSession&) = delete;

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path config() const { return dir_ / "config"; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarvo::test
