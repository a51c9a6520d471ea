// use_game_folder: one user of a game folder at a time in this process, then the folder lock.
#include "tarvo/launcher/jobs/folder_use.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "tarvo/core/folder_lock.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

struct Users {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, FolderUser, std::less<>> inside;
  std::size_t waiting = 0;
};

// Never destroyed: job threads may still release folders while the process ends.
Users& users() {
  static Users& table = *new Users;
  return table;
}

// Two spellings of one folder (a link, a trailing "/", "..") must meet in one entry.
std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder.lexically_normal();
  std::string text = real.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

void leave(const std::string& key) {
  Users& table = users();
  {
    const std::lock_guard hold(table.mutex);
    table.inside.erase(key);
  }
  table.released.notify_all();
}

}  // namespace

FolderUse::FolderUse(std::string key, platform::UniqueFd lock) : key_(std::move(key)), lock_(std::move(lock)) {}

FolderUse::FolderUse(FolderUse&& other) noexcept
    : key_(std::move(other.key_)), lock_(std::move(other.lock_)), held_(std::exchange(other.held_, false)) {}

FolderUse::~FolderUse() {
  if (!held_) return;
  // The lock first: a user woken next takes it at once.
  lock_ = platform::UniqueFd();
  leave(key_);
}

std::expected<FolderUse, FolderRefusal> use_game_folder(const fs::path& folder, FolderUser user) {
  std::string key = folder_key(folder);
  Users& table = users();
  {
    std::unique_lock hold(table.mutex);
    for (;;) {
      const auto it = table.inside.find(key);
      if (it == table.inside.end()) break;
      // A job can last hours; a check has nothing to finish while someone else is inside.
      if (user == FolderUser::Check || it->second == FolderUser::Job) return std::unexpected(FolderRefusal{});
      ++table.waiting;
      table.released.wait(hold);
      --table.waiting;
    }
    table.inside.emplace(key, user);
  }
  auto lock = core::lock_game_folder(folder);
  if (!lock) {
    leave(key);
    return std::unexpected(FolderRefusal{std::move(lock.error())});
  }
  return FolderUse(std::move(key), std::move(*lock));
}

std::size_t folder_users_waiting() {
  Users& table = users();
  const std::lock_guard hold(table.mutex);
  return table.waiting;
}

}  // namespace tarvo::launcher
