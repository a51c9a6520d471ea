/*
 * Turns a BuildSpec into server objects. build_server checks ids, chunking, paths, letter-case
 * clashes, the launch exe and whether the manifest already exists, all before writing anything,
 * then cuts the files on a work pool. Each worker streams one file through the content-defined
 * chunker, hashing it whole, and hands each chunk to a shared ChunkStore. The store claims the
 * chunk's id under a mutex, so each distinct chunk is compressed and written at most once per
 * build. After the pool, the cut files are folded in path order into a manifest with a
 * deduplicated chunk table, which is validated, compressed and written last, once all its chunks
 * are on disk.
 */
#include "tarvo/pack/build.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "tarvo/core/chunker.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/core/work_pool.hpp"
#include "tarvo/pack/run_paths.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::pack {

namespace {

using core::CoreError;
using core::Digest;
using core::Result;
namespace io_op = core::io_op;

// One file of the build and where its bytes come from.
struct Entry {
  // Build-relative path; folder builds give it in '/' form via generic_string.
  std::string path;
  // Points into spec.files, so the BuildSpec must outlive the entries.
  const std::string* content = nullptr;  // in-memory build
  std::filesystem::path file;             // folder build
  bool x = false;
};

// One file's result: size is the sum of its chunk sizes, and a chunk repeated within the file
// appears once per occurrence.
struct CutFile {
  std::uint64_t size = 0;
  Digest hash;
  std::vector<std::pair<Digest, std::uint32_t>> chunks;  // id and decoded size, in file order
  std::vector<OutsideRunPath> outside;                   // run path folders outside the build
};

// Owns one zstd compression context, freed on destruction, hence not copyable; out is a scratch
// buffer reused across compressions.
struct ZstdContext {
  ZstdContext() : cctx(ZSTD_createCCtx()) {}
  ~ZstdContext() { ZSTD_freeCCtx(cctx); }
  ZstdContext(const ZstdContext&) = delete;
  ZstdContext& operator=(const ZstdContext&) = delete;
  ZSTD_CCtx* cctx;
  std::vector<std::uint8_t> out;
};

// Not write_file_replace: a server folder made here is a fixture that is made again rather
// than recovered after a crash, and flushing each of tens of thousands of chunk objects to
// disk would dominate the time of packing a large game.
Result<void> write_whole_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  // Chunk paths land in subfolders that may not exist yet.
  if (auto r = core::create_folder(target.parent_path()); !r) return r;
  // A unique temporary sibling, renamed over the target: readers never see half an object,
  // and two threads writing the same path never share a file.
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path temp = target;
  // With pid 4321 and counter 7 the temporary is the target name plus ".tmp4321-7"; O_EXCL turns a
  // clash with a leftover file into an error rather than a shared file.
  temp += fmt::format(".tmp{}-{}", ::getpid(), counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(CoreError::io(io_op::create, temp, platform::OsError::last()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted writes are retried and short writes loop until every byte is written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = platform::OsError::last();
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(CoreError::io(io_op::write, temp, std::move(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // On failure the temporary is removed so no stray file remains beside the target.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto err = platform::OsError::last();
    ::unlink(temp.c_str());
    return std::unexpected(CoreError::io(io_op::replace, target, std::move(err)));
  }
  return {};
}

// Fills dirs through the out parameter. An in-memory build takes spec.files in map order and
// spec.dirs as given; a folder build walks the source recursively.
Result<std::vector<Entry>> list_entries(const BuildSpec& spec, std::vector<std::string>& dirs) {
  std::vector<Entry> entries;
  if (!spec.source) {
    for (const auto& [path, content] : spec.files) {
      entries.push_back(Entry{path, &content, {}, spec.executables.contains(path)});
    }
    dirs = spec.dirs;
    return entries;
  }
  const std::filesystem::path& root = *spec.source;
  std::error_code ec;
  auto it = std::filesystem::recursive_directory_iterator(root, ec);
  if (ec) return std::unexpected(CoreError::io(io_op::open, root, platform::OsError::from_errno(ec.value())));
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(CoreError::io(io_op::read, root, platform::OsError::from_errno(ec.value())));
    const std::filesystem::path& p = it->path();
    struct stat st {};
    // lstat so a link is seen as itself and refused below instead of being followed.
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(CoreError::io(io_op::inspect, p, platform::OsError::last()));
    std::string rel = p.lexically_relative(root).generic_string();
    if (S_ISREG(st.st_mode)) {
      entries.push_back(Entry{std::move(rel), nullptr, p, (st.st_mode & S_IXUSR) != 0});
    } else if (S_ISDIR(st.st_mode)) {
      // Only empty folders are recorded; other folders are implied by the files under them.
      if (std::filesystem::is_empty(p, ec) && !ec) dirs.push_back(std::move(rel));
    } else {
      // A link would be packed as whatever it points at today, and installs could not recreate it.
      return std::unexpected(CoreError::invalid_data(
          fmt::format("'{}' is {}; builds hold plain files and folders only", core::path_display(p),
                      S_ISLNK(st.st_mode) ? "a symbolic link" : "neither a plain file nor a folder")));
    }
  }
  // Catches an error from the final increment, which ends the loop.
  if (ec) return std::unexpected(CoreError::io(io_op::read, root, platform::OsError::from_errno(ec.value())));
  return entries;
}

// Installs match paths ignoring case (and Windows file systems cannot hold both), so two
// paths of one build may not differ only in letter case.
Result<void> refuse_case_twins(const std::vector<Entry>& entries, const std::vector<std::string>& dirs) {
  std::map<std::string, std::string> seen;  // lower case -> the path as given
  const auto add = [&](const std::string& path) -> Result<void> {
    const auto [it, fresh] = seen.try_emplace(core::to_lower_unicode(path), path);
    // The same path met twice (as a file and as a folder, say) is not refused; only different
    // spellings are. "Data/a" then "data/A" fails.
    if (!fresh && it->second != path) {
      return std::unexpected(
          CoreError::invalid_data(fmt::format("'{}' and '{}' differ only in letter case", it->second, path)));
    }
    return {};
  };
  for (const Entry& e : entries) {
    if (auto r = add(e.path); !r) return r;
  }
  for (const std::string& d : dirs) {
    if (auto r = add(d); !r) return r;
  }
  return {};
}

// Every distinct chunk of the build, with the size of its stored object once written.
class ChunkStore {
 public:
  ChunkStore(std::filesystem::path root, std::string game, int level)
      : root_(std::move(root)), game_(std::move(game)), level_(level) {}

  // Stores the chunk unless this build or the server already holds it.
  Result<void> put(const Digest& id, std::span<const std::uint8_t> bytes, ZstdContext& zstd) {
    {
      std::lock_guard lock(mutex_);
      // First claim wins: a later put of the same id returns at once, even while the first is
      // still writing. The 0 placeholder is overwritten once the object is written.
      if (!stored_.try_emplace(id, 0).second) return {};
    }
    const std::filesystem::path target = core::join_relative_path(root_, core::chunk_object_path(game_, id));
    struct stat st {};
    std::uint64_t stored = 0;
    // A non-empty regular file already at the object path counts as stored; its size is recorded
    // and it is not compressed again, so objects from earlier builds are reused.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      stored = static_cast<std::uint64_t>(st.st_size);
    } else {
      // Sized to zstd's bound so one-shot compression always fits.
      zstd.out.resize(ZSTD_compressBound(bytes.size()));
      const std::size_t n = ZSTD_compressCCtx(zstd.cctx, zstd.out.data(), zstd.out.size(), bytes.data(), bytes.size(), level_);
      if (ZSTD_isError(n)) return std::unexpected(CoreError::invalid_data(fmt::format("zstd: {}", ZSTD_getErrorName(n))));
      if (auto r = write_whole_file(target, std::span(zstd.out).first(n)); !r) return r;
      stored = n;
    }
    std::lock_guard lock(mutex_);
    stored_[id] = static_cast<std::uint32_t>(stored);
    return {};
  }

  // Call only after every put has returned; at() throws for an id never put.
  std::uint32_t stored(const Digest& id) const { return stored_.at(id); }

 private:
  std::filesystem::path root_;
  std::string game_;
  int level_;
  std::mutex mutex_;
  std::unordered_map<Digest, std::uint32_t, core::DigestHash> stored_;
};

Result<CutFile> cut_file(const Entry& entry, const core::FastCdc& cdc, ChunkStore& store, ZstdContext& zstd) {
  int fd = -1;
  core::StreamChunker::ReadFn read;
  std::size_t pos = 0;
  if (entry.content != nullptr) {
    // Copies from the in-memory content at pos and returns 0 once it is used up, which ends the
    // stream.
    read = [&](std::span<std::uint8_t> out) -> std::expected<std::size_t, platform::OsError> {
      const std::size_t n = std::min(out.size(), entry.content->size() - pos);
      std::memcpy(out.data(), entry.content->data() + pos, n);
      pos += n;
      return n;
    };
  } else {
    fd = ::open(entry.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(CoreError::io(io_op::open, entry.file, platform::OsError::last()));
    read = core::read_from_fd(fd);
  }
  CutFile out;
  core::Blake3Hasher whole;
  // Every byte read is fed to the whole-file hasher, so hash covers the file exactly once
  // regardless of chunk boundaries.
  core::StreamChunker chunker(cdc, std::move(read), [&](std::span<const std::uint8_t> b) { whole.update(b); });
  Result<void> failed;
  for (;;) {
    auto next = chunker.next();
    if (!next) {
      failed = std::unexpected(CoreError::io(io_op::read, entry.file, std::move(next.error())));
      break;
    }
    // An empty optional marks the end of the file.
    if (!next->has_value()) break;
    const core::StreamChunk& chunk = **next;
    const Digest id = core::blake3(chunk.bytes);
    if (auto r = store.put(id, chunk.bytes, zstd); !r) {
      failed = std::move(r);
      break;
    }
    out.chunks.emplace_back(id, static_cast<std::uint32_t>(chunk.bytes.size()));
    out.size += chunk.bytes.size();
  }
  // failed holds success unless an error was stored above, so run paths are examined only for
  // files that were cut without error; the fd is still open for pread.
  if (failed) {
    out.outside = run_paths_outside(entry.path, [&](std::uint64_t offset, std::span<std::uint8_t> bytes) {
      if (entry.content != nullptr) {
        // Checks offset first, so size - offset cannot wrap.
        if (offset > entry.content->size() || entry.content->size() - offset < bytes.size()) return false;
        std::memcpy(bytes.data(), entry.content->data() + offset, bytes.size());
        return true;
      }
      return ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
    });
  }
  if (fd >= 0) ::close(fd);
  // The error is returned only after the file is closed.
  if (!failed) return std::unexpected(std::move(failed.error()));
  out.hash = whole.finalize();
  return out;
}

}  // namespace

// Sizes are 16384, 65536 and 262144 bytes for min, avg and max.
core::Chunking default_chunking() { return core::Chunking{"fastcdc2020", 16384, 65536, 262144}; }

// "16384:65536:262144" gives min 16384, avg 65536, max 262144. "1:2" fails on an empty third
// piece; "1:2:3:4" fails because "3:4" does not parse whole.
core::Result<core::Chunking> parse_chunking_text(std::string_view text) {
  core::Chunking c{"fastcdc2020", 0, 0, 0};
  std::uint32_t* parts[] = {&c.min, &c.avg, &c.max};
  std::string_view rest = text;
  bool ok = true;
  for (std::size_t i = 0; i < 3 && ok; ++i) {
    // The third piece takes all remaining text.
    const std::size_t colon = i < 2 ? rest.find(':') : rest.size();
    if (colon == std::string_view::npos) {
      ok = false;
      break;
    }
    const std::string_view piece = rest.substr(0, colon);
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    ok = ec == std::errc{} && end == piece.data() + piece.size() && !piece.empty();
    rest = colon < rest.size() ? rest.substr(colon + 1) : std::string_view{};
  }
  if (!ok || !core::chunking_accepted(c)) {
    return std::unexpected(CoreError::invalid_data(fmt::format("unsupported chunking settings '{}'", text)));
  }
  return c;
}

core::Result<ManifestRef> build_server(const std::filesystem::path& root, const BuildSpec& spec) {
  // Ids become server paths: check them before any path is made from them.
  if (auto r = core::validate_id("game id", spec.game); !r) return std::unexpected(std::move(r.error()));
  if (auto r = core::validate_build_id(spec.build_id); !r) return std::unexpected(std::move(r.error()));
  if (!core::chunking_accepted(spec.chunking)) {
    return std::unexpected(CoreError::invalid_data(
        fmt::format("unsupported chunking settings {}", core::chunking_debug_text(spec.chunking))));
  }
  // An empty platform means the one this program runs on, and the chosen word is checked like an
  // id.
  const std::string platform = spec.platform.empty() ? std::string(platform::platform_word()) : spec.platform;
  if (auto r = core::validate_id("platform", platform); !r) return std::unexpected(std::move(r.error()));

  std::vector<std::string> dirs;
  auto listed = list_entries(spec, dirs);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<Entry> entries = std::move(*listed);
  // Sorted so the manifest lists files by path; entries, cut and m.files share this index order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  std::sort(dirs.begin(), dirs.end());
  for (const Entry& e : entries) {
    if (auto r = core::validate_relative_path(e.path); !r) return std::unexpected(std::move(r.error()));
  }
  // Everything that can be refused is refused before the first chunk is written.
  if (auto r = refuse_case_twins(entries, dirs); !r) return std::unexpected(std::move(r.error()));
  // The launch exe is matched ignoring letter case, the same way installs match paths.
  if (!spec.exe.empty() && std::none_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return core::to_lower_unicode(e.path) == core::to_lower_unicode(spec.exe);
      })) {
    return std::unexpected(
        CoreError::invalid_data(fmt::format("launch exe '{}' is not part of the build", spec.exe)));
  }
  const std::string manifest_server_path = core::manifest_path(spec.game, platform, spec.build_id);
  {
    // A signed channel may already point at that manifest: replacing it would break every
    // launcher that trusts the channel.
    struct stat st {};
    const std::filesystem::path existing = core::join_relative_path(root, manifest_server_path);
    // Anything at the path, even a dangling link, blocks the build.
    if (::lstat(existing.c_str(), &st) == 0) {
      return std::unexpected(CoreError::invalid_data(
          fmt::format("build {} already exists; choose a new build id", spec.build_id)));
    }
  }

  const core::FastCdc cdc(spec.chunking);
  ChunkStore store(root, spec.game, spec.compression_level);
  // Every slot starts as Cancelled, so files skipped after a failure can be told apart from real
  // errors.
  std::vector<Result<CutFile>> cut(entries.size(), std::unexpected(CoreError::cancelled()));
  {
    auto pool = core::WorkPool::create(spec.threads);
    if (!pool) return std::unexpected(std::move(pool.error()));
    std::atomic<bool> failed{false};
    // Compression contexts are reused from file to file; each is used by one thread at a time.
    std::mutex contexts_mutex;
    std::vector<std::unique_ptr<ZstdContext>> idle;
    const auto take_context = [&] {
      std::lock_guard lock(contexts_mutex);
      // A new context is made only when none is idle, so there are at most as many as tasks
      // running at once.
      if (idle.empty()) return std::make_unique<ZstdContext>();
      auto c = std::move(idle.back());
      idle.pop_back();
      return c;
    };
    (*pool)->run(entries.size(), [&](std::size_t i) {
      // After any failure the remaining files are skipped and keep their Cancelled slot.
      if (failed.load()) return;
      auto zstd = take_context();
      cut[i] = cut_file(entries[i], cdc, store, *zstd);
      if (!cut[i]) failed.store(true);
      std::lock_guard lock(contexts_mutex);
      idle.push_back(std::move(zstd));
    });
  }
  for (auto& c : cut) {
    // Returns the first real error in path order; chunks written before it stay on the server.
    if (!c && !c.error().is(core::ErrorKind::Cancelled)) return std::unexpected(std::move(c.error()));
  }

  core::Manifest m;
  m.schema = core::kManifestSchema;
  m.game_id = spec.game;
  m.build_id = spec.build_id;
  m.version = spec.version;
  m.platform = platform;
  m.created_at = spec.created_at.empty() ? core::now_rfc3339() : spec.created_at;
  m.launch = core::Launch{spec.exe, spec.args};
  m.chunking = spec.chunking;
  m.dirs = std::move(dirs);
  std::unordered_map<Digest, std::uint32_t, core::DigestHash> index;
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    core::ManifestFile f{entries[i].path, cut[i]->size, cut[i]->hash, {}, entries[i].x};
    for (const auto& [id, size] : cut[i]->chunks) {
      // Chunk table order is first appearance: file a with chunks X,Y and file b with Y,Z give
      // chunks [X,Y,Z], a -> [0,1], b -> [1,2].
      const auto [it, fresh] = index.try_emplace(id, static_cast<std::uint32_t>(m.chunks.size()));
      if (fresh) m.chunks.push_back(core::ManifestChunk{id, size, store.stored(id)});
      f.chunks.push_back(it->second);
    }
    m.total_size += f.size;
    m.files.push_back(std::move(f));
    for (const OutsideRunPath& outside : cut[i]->outside) {
      warnings.push_back(outside_run_path_warning(entries[i].path, outside));
    }
  }
  // Validated before the manifest is written, so an invalid build leaves no manifest, though its
  // chunks remain.
  if (auto r = core::validate_manifest(m); !r) return std::unexpected(std::move(r.error()));

  const std::string json = core::json::to_compact(m);
  ManifestRef ref;
  ref.bytes.resize(ZSTD_compressBound(json.size()));
  // The manifest is compressed at level 19, unlike chunks, which use spec.compression_level.
  const std::size_t n = ZSTD_compress(ref.bytes.data(), ref.bytes.size(), json.data(), json.size(), 19);
  if (ZSTD_isError(n)) return std::unexpected(CoreError::invalid_data(fmt::format("zstd: {}", ZSTD_getErrorName(n))));
  ref.bytes.resize(n);
  ref.path = manifest_server_path;
  if (auto r = write_whole_file(core::join_relative_path(root, ref.path), ref.bytes); !r) {
    return std::unexpected(std::move(r.error()));
  }
  ref.size = ref.bytes.size();
  // Size and hash are of the compressed bytes as stored, which is what a channel document names.
  ref.hash = core::blake3(ref.bytes);
  ref.manifest = std::move(m);
  ref.warnings = std::move(warnings);
  return ref;
}

}  // namespace tarvo::pack
