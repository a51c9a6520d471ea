#pragma once
// The fake game's real X window: it carries the game's process id and offers the ping
// protocol, and answers pings whenever the game polls it (so not while it plays hung). A close
// from the window manager is noted at the same polls.

#include <memory>
#include <string>

namespace tarvo::fakegame {

class X11Window {
 public:
  // Connects to $DISPLAY and shows a `width` x `height` window at the top left of the screen.
  // `visible` false leaves it unmapped; `owned` marks it transient for the root window.
  // Returns none with `error` set when the display cannot be opened.
  static std::unique_ptr<X11Window> show(unsigned width, unsigned height, bool visible, bool owned, std::string& error);
  ~X11Window();

  // The connection's descriptor, readable when events are waiting.
  int fd() const;
  // Answers every ping that has arrived and notes a close request. Game thread.
  void serve_events();
  // Whether the window manager asked to close the window, the window was destroyed or the
  // connection to the display is lost.
  bool closed() const;

 private:
  struct State;
  explicit X11Window(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::fakegame
