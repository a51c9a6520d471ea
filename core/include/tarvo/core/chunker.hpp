#pragma once
// FastCDC 2020 content-defined chunking (normalisation level 1, the published tables without
// a seed). A local chunk and a chunk of a build get the same id only when their boundaries
// fall where the build's packer put them, so the cut rule and its tables never change.
//
// Pure computation: no state is shared, any thread may cut. The packing tool and the hashing
// pass both cut through these types.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarvo/core/manifest.hpp"
#include "tarvo/platform/os_error.hpp"

namespace tarvo::core {

// The cut rule for one set of chunk sizes.
class FastCdc {
 public:
  // The sizes must satisfy `chunking_accepted` (a validated manifest's settings always do);
  // the cut rule is not defined outside those bounds.
  FastCdc(std::uint32_t min, std::uint32_t avg, std::uint32_t max);
  explicit FastCdc(const Chunking& c) : FastCdc(c.min, c.avg, c.max) {}

  std::uint32_t min() const { return min_; }
  std::uint32_t avg() const { return avg_; }
  std::uint32_t max() const { return max_; }
  // round(log2(avg)), halves away from zero; the masks are chosen by it.
  unsigned bits() const { return bits_; }
  std::uint64_t small_mask() const { return mask_s_; }
  std::uint64_t large_mask() const { return mask_l_; }

  // Length of the chunk that starts at the front of `rest`. `rest` must not be empty and must
  // hold either at least `max` bytes or everything up to the end of the data; the result is
  // then 1 to max bytes and never more than rest's size. The stream chunker calls it per chunk.
  std::size_t cut(std::span<const std::uint8_t> rest) const;

  // (offset, length) of every chunk of a whole buffer, in order; none for an empty buffer.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> cut_all(std::span<const std::uint8_t> data) const;

 private:
  std::uint32_t min_;
  std::uint32_t avg_;
  std::uint32_t max_;
  unsigned bits_;
  std::uint64_t mask_s_;
  std::uint64_t mask_l_;
  std::uint64_t mask_s_ls_;
  std::uint64_t mask_l_ls_;
};

// One chunk handed out by a StreamChunker: its place in the stream and its bytes, which stay
// valid until the next call of `next`.
struct StreamChunk {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// Cuts a byte stream of any length with bounded memory: a buffer of max(2 x max, 1 MiB) bytes
// is refilled by repeated reads whenever less than `max` unread bytes remain, so every cut
// sees the same bytes as a cut over the whole data. Used on one thread at a time.
class StreamChunker {
 public:
  // Reads up to out.size() bytes into `out`; 0 means the end of the stream.
  using ReadFn = std::function<std::expected<std::size_t, platform::OsError>(std::span<std::uint8_t>)>;

  // Receives the bytes of the chunks handed out, in stream order, in runs as long as the
  // buffer allows (a whole-stream hasher fed per chunk loses much of its vector speed).
  using ConsumedFn = std::function<void(std::span<const std::uint8_t>)>;

  // `consumed` may be empty. Every byte handed out reaches it exactly once, at the latest when
  // `next` reports the end of the stream.
  StreamChunker(const FastCdc& cdc, ReadFn read, ConsumedFn consumed = {});

  // The next chunk, none at the end of the stream (an empty stream has no chunk), or the
  // failure of a read. After a failure the chunker must not be used again.
  std::expected<std::optional<StreamChunk>, platform::OsError> next();

 private:
  std::expected<void, platform::OsError> refill();
  void pass_consumed();

  FastCdc cdc_;
  ReadFn read_;
  ConsumedFn consumed_;
  std::size_t passed_ = 0;  // bytes of buffer_ before this index have reached consumed_
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last byte read into buffer_
  std::uint64_t offset_ = 0;
  bool at_eof_ = false;
};

// A ReadFn over an open file descriptor (interrupted reads are repeated). The descriptor
// stays owned by the caller.
StreamChunker::ReadFn read_from_fd(int fd);

// The tables the cut rule is built on, for checking them against the published data.
namespace fastcdc {
std::span<const std::uint64_t, 256> gear_table();
std::span<const std::uint64_t, 256> gear_ls_table();
std::span<const std::uint64_t, 26> masks_table();
}  // namespace fastcdc

}  // namespace tarvo::core
