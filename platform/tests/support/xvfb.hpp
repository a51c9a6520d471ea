#pragma once
// A private X server for tests: Xvfb on a display it picks itself, without a window manager.
// DISPLAY is not set in the test process; pass `display()` to what should use the server.

#include <memory>
#include <string>

#include "tarvo/platform/process.hpp"

namespace tarvo::test {

class Xvfb {
 public:
  // Starts the server and waits until it names its display. A missing or failing Xvfb is an
  // error text: tests fail on it rather than skip.
  static std::unique_ptr<Xvfb> start(std::string& error);
  // Asks the server to end (SIGTERM), so it removes its lock file and socket; kills it only
  // when it has not ended within 30 s; reaps it.
  ~Xvfb();

  // ":N"
  const std::string& display() const { return display_; }

 private:
  Xvfb() = default;
  platform::SpawnedProcess server_;
  std::string display_;
};

}  // namespace tarvo::test
