// Preloaded into the process the kill sweep drives (LD_PRELOAD): counts the calls that change
// what a crash leaves on disk (rename, unlink, rmdir, mkdir, fsync and their relatives) across
// all threads, and kills the process with SIGKILL at the N-th one, just before it or just after
// it. A test driver, never part of the product.
//
//   KILL_SWEEP_AT=N          kill at the N-th counted call (unset or 0: only count)
//   KILL_SWEEP_AFTER=1       kill once the N-th call has returned, not as it begins
//   KILL_SWEEP_COUNT_FILE=F  keep the number of calls counted so far in F (the driven program
//                            ends with _exit, so it is written at every call)
//
// The variables and LD_PRELOAD are removed from the environment at load, so the programs the
// process starts (the game, a file manager) run without it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static atomic_ulong calls;
static unsigned long kill_at;
static int kill_after;
static int count_fd = -1;
static pthread_mutex_t count_lock = PTHREAD_MUTEX_INITIALIZER;

static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned int);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_remove)(const char*);
static int (*real_rmdir)(const char*);
static int (*real_mkdir)(const char*, mode_t);
static int (*real_mkdirat)(int, const char*, mode_t);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

__attribute__((constructor)) static void setup(void) {
  real_rename = next("rename");
  real_renameat = next("renameat");
  real_renameat2 = next("renameat2");
  real_unlink = next("unlink");
  real_unlinkat = next("unlinkat");
  real_remove = next("remove");
  real_rmdir = next("rmdir");
  real_mkdir = next("mkdir");
  real_mkdirat = next("mkdirat");
  real_fsync = next("fsync");
  real_fdatasync = next("fdatasync");
  const char* at = getenv("KILL_SWEEP_AT");
  kill_at = at ? strtoul(at, NULL, 10) : 0;
  const char* after = getenv("KILL_SWEEP_AFTER");
  kill_after = after && strcmp(after, "1") == 0;
  const char* file = getenv("KILL_SWEEP_COUNT_FILE");
  if (file) count_fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  unsetenv("LD_PRELOAD");
  unsetenv("KILL_SWEEP_AT");
  unsetenv("KILL_SWEEP_AFTER");
  unsetenv("KILL_SWEEP_COUNT_FILE");
}

static unsigned long enter(void) {
  if (count_fd >= 0) {
    // Under a lock, so the file always ends with the highest count.
    pthread_mutex_lock(&count_lock);
    const unsigned long n = atomic_fetch_add(&calls, 1) + 1;
    char text[32];
    const int length = snprintf(text, sizeof text, "%020lu\n", n);
    if (pwrite(count_fd, text, (size_t)length, 0) != length) {
      close(count_fd);
      count_fd = -1;
    }
    pthread_mutex_unlock(&count_lock);
    return n;
  }
  const unsigned long n = atomic_fetch_add(&calls, 1) + 1;
  if (n == kill_at && !kill_after) kill(getpid(), SIGKILL);
  return n;
}

static int leave(unsigned long n, int result) {
  if (n == kill_at && kill_after) kill(getpid(), SIGKILL);
  return result;
}

int rename(const char* from, const char* to) {
  const unsigned long n = enter();
  return leave(n, real_rename(from, to));
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const unsigned long n = enter();
  return leave(n, real_renameat(from_dir, from, to_dir, to));
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  const unsigned long n = enter();
  return leave(n, real_renameat2(from_dir, from, to_dir, to, flags));
}
int unlink(const char* path) {
  const unsigned long n = enter();
  return leave(n, real_unlink(path));
}
int unlinkat(int dir, const char* path, int flags) {
  const unsigned long n = enter();
  return leave(n, real_unlinkat(dir, path, flags));
}
int remove(const char* path) {
  const unsigned long n = enter();
  return leave(n, real_remove(path));
}
int rmdir(const char* path) {
  const unsigned long n = enter();
  return leave(n, real_rmdir(path));
}
int mkdir(const char* path, mode_t mode) {
  const unsigned long n = enter();
  return leave(n, real_mkdir(path, mode));
}
int mkdirat(int dir, const char* path, mode_t mode) {
  const unsigned long n = enter();
  return leave(n, real_mkdirat(dir, path, mode));
}
int fsync(int fd) {
  const unsigned long n = enter();
  return leave(n, real_fsync(fd));
}
int fdatasync(int fd) {
  const unsigned long n = enter();
  return leave(n, real_fdatasync(fd));
}
