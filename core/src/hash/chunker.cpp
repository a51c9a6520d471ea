#include "tarvo/core/chunker.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "fastcdc_tables.hpp"

namespace tarvo::core {

namespace {

constexpr std::size_t kMinStreamBuffer = 1 << 20;

// The rolling hash over two bytes per step. The first byte enters through GEAR_LS, so the
// two-step form equals the one-byte form h = (h << 1) + GEAR[b] tested at every byte; the
// byte that completes a match starts the next chunk.
inline bool scan_pairs(const std::uint8_t* p, std::size_t& i, std::size_t end, std::uint64_t& h, std::uint64_t mask,
                       std::uint64_t mask_ls, std::size_t& cut) {
  for (; i < end; ++i) {
    const std::size_t a = 2 * i;
    h = (h << 2) + fastcdc::kGearLs[p[a]];
    if ((h & mask_ls) == 0) {
      cut = a;
      return true;
    }
    h += fastcdc::kGear[p[a + 1]];
    if ((h & mask) == 0) {
      cut = a + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

FastCdc::FastCdc(std::uint32_t min, std::uint32_t avg, std::uint32_t max) : min_(min), avg_(avg), max_(max) {
  // lround rounds halves away from zero; no integer avg lies exactly on a half anyway.
  bits_ = static_cast<unsigned>(std::lround(std::log2(static_cast<double>(avg))));
  mask_s_ = fastcdc::kMasks[bits_ + 1];
  mask_l_ = fastcdc::kMasks[bits_ - 1];
  mask_s_ls_ = mask_s_ << 1;
  mask_l_ls_ = mask_l_ << 1;
}

std::size_t FastCdc::cut(std::span<const std::uint8_t> rest) const {
  std::size_t remaining = rest.size();
  if (remaining <= min_) return remaining;
  std::size_t center = avg_;
  if (remaining > max_) {
    remaining = max_;
  } else if (remaining < center) {
    center = remaining;
  }
  // Bytes before 2 * floor(min / 2) are never hashed; the hash restarts with every chunk.
  const std::uint8_t* p = rest.data();
  std::uint64_t h = 0;
  std::size_t i = min_ / 2;
  std::size_t found = 0;
  if (scan_pairs(p, i, center / 2, h, mask_s_, mask_s_ls_, found)) return found;
  if (scan_pairs(p, i, remaining / 2, h, mask_l_, mask_l_ls_, found)) return found;
  return remaining;
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> FastCdc::cut_all(std::span<const std::uint8_t> data) const {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t len = cut(data.subspan(pos));
    out.emplace_back(pos, static_cast<std::uint32_t>(len));
    pos += len;
  }
  return out;
}

StreamChunker::StreamChunker(const FastCdc& cdc, ReadFn read, ConsumedFn consumed)
    : cdc_(cdc),
      read_(std::move(read)),
      consumed_(std::move(consumed)),
      buffer_(std::max<std::size_t>(2 * std::size_t{cdc.max()}, kMinStreamBuffer)) {}

void StreamChunker::pass_consumed() {
  if (consumed_ && begin_ > passed_) consumed_(std::span<const std::uint8_t>(buffer_).subspan(passed_, begin_ - passed_));
  passed_ = begin_;
}

std::expected<void, platform::OsError> StreamChunker::refill() {
  // Keep the unread bytes and top the buffer up, so at least `max` bytes (or all that is
  // left of the stream) stand before the next cut.
  if (begin_ > 0) {
    pass_consumed();
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    passed_ = 0;
  }
  while (end_ < buffer_.size()) {
    auto n = read_(std::span(buffer_).subspan(end_));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
      at_eof_ = true;
      break;
    }
    end_ += *n;
  }
  return {};
}

std::expected<std::optional<StreamChunk>, platform::OsError> StreamChunker::next() {
  if (!at_eof_ && end_ - begin_ < cdc_.max()) {
    if (auto r = refill(); !r) return std::unexpected(std::move(r.error()));
  }
  if (begin_ == end_) {
    pass_consumed();
    return std::optional<StreamChunk>{};
  }
  const auto rest = std::span<const std::uint8_t>(buffer_).subspan(begin_, end_ - begin_);
  const std::size_t len = cdc_.cut(rest);
  StreamChunk chunk{offset_, rest.first(len)};
  begin_ += len;
  offset_ += len;
  return chunk;
}

StreamChunker::ReadFn read_from_fd(int fd) {
  return [fd](std::span<std::uint8_t> out) -> std::expected<std::size_t, platform::OsError> {
    for (;;) {
      const ssize_t n = ::read(fd, out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(platform::OsError::last());
    }
  };
}

namespace fastcdc {
std::span<const std::uint64_t, 256> gear_table() { return kGear; }
std::span<const std::uint64_t, 256> gear_ls_table() { return kGearLs; }
std::span<const std::uint64_t, 26> masks_table() { return kMasks; }
}  // namespace fastcdc

}  // namespace tarvo::core
