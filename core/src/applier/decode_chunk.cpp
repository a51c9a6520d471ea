// Turning a downloaded chunk object back into the chunk's bytes.
#include <fmt/format.h>
#include <zstd.h>

#include <memory>

#include "tarvo/core/applier.hpp"

namespace tarvo::core {

namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One decompression context per thread, made on first use: the download workers decode one
// chunk after another, and a context costs more to set up than a small chunk to decode.
ZSTD_DCtx* thread_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
  return context.get();
}

CoreError zstd_error(std::string_view text) { return CoreError::integrity(fmt::format("zstd: {}", text)); }

}  // namespace

Result<void> decode_chunk_into(std::span<const std::uint8_t> object, std::uint64_t expected, Bytes& out) {
  ZSTD_DCtx* context = thread_context();
  if (context == nullptr) return std::unexpected(zstd_error("cannot create a decompression context"));
  // The buffer has exactly the promised room: an object that decodes to more fails inside zstd
  // instead of growing the buffer.
  out.resize(expected);
  const std::size_t n = ZSTD_decompressDCtx(context, out.data(), out.size(), object.data(), object.size());
  if (ZSTD_isError(n)) return std::unexpected(zstd_error(ZSTD_getErrorName(n)));
  if (n != expected) {
    return std::unexpected(CoreError::integrity(fmt::format("chunk decoded to {} bytes, expected {}", n, expected)));
  }
  return {};
}

Result<Bytes> decode_chunk(std::span<const std::uint8_t> object, std::uint64_t expected) {
  Bytes out;
  if (auto decoded = decode_chunk_into(object, expected, out); !decoded) return std::unexpected(std::move(decoded.error()));
  return out;
}

}  // namespace tarvo::core
