// A library of the same name as the game's, as another account would plant it: loading it
// appends the account it runs as to `theirs-ran` beside the game's folder (the program is
// <folder>/bin/game), so a test sees whether it was ever loaded.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

__attribute__((constructor)) void mark_loading() {
  char exe[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return;
  std::string path(exe, static_cast<std::size_t>(length));
  for (int level = 0; level < 3; ++level) path.erase(path.rfind('/'));
  path += "/theirs-ran";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::to_string(::getuid()) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

extern "C" int origin_game_start() { return 0; }
