/* A library as another account would plant it under the name libm.so.6: loading it appends the
   account it runs as to `theirs-ran` beside the game's folder (the program is <folder>/bin/game),
   so a test sees whether it was ever loaded. Needs nothing but the C library. */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_loading(void) {
  char path[PATH_MAX + 16];
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX - 1);
  if (length <= 0) return;
  path[length] = '\0';
  for (int level = 0; level < 3; ++level) {
    char* slash = strrchr(path, '/');
    if (slash == NULL) return;
    *slash = '\0';
  }
  strcat(path, "/theirs-ran");
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[32];
  const int size = snprintf(line, sizeof line, "%u\n", (unsigned)getuid());
  if (size > 0) (void)!write(fd, line, (size_t)size);
  close(fd);
}
