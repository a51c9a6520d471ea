#pragma once
// The fetch every document loader makes: past every cache, reporting no progress.

#include <string_view>

#include "tarvo/core/remote.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::core {

inline Result<Bytes> fetch_document(const RemoteContext& context, std::string_view path,
                                    const TransferControl& control, std::uint64_t at_most = kAnySize) {
  return context.source->fetch(path, /*no_cache=*/true, control, [](std::int64_t) {}, at_most);
}

// A server (or a local folder) that has no such file; documents that may be missing read as
// empty then.
inline bool is_not_found(const CoreError& error) { return error.is(ErrorKind::HttpStatus) && error.status() == 404; }

}  // namespace tarvo::core
