#pragma once
// The updater's GET requests: the engine's transport rules (TLS verified, http and https only,
// redirects only to https), the updater's own CA file when it has one, and failure texts
// without any user-info of the URL. Blocks the calling thread; any thread but the UI thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher {

struct UpdateGet {
  std::string url;
  std::string_view accept;
  std::optional<std::chrono::milliseconds> limit;  // of the whole request; none: no limit
  std::filesystem::path extra_ca_file;
  // The connect and stall time-outs, the least progress and the whole-download limit; its size
  // limits are not read (max_body is the one that counts).
  UpdateBounds bounds;
  // Largest body of a 2xx answer, lowered to its Content-Length when it announces one; passing
  // it fails at once with "{body_name} is larger than {max_body} bytes".
  std::uint64_t max_body = 0;
  std::string_view body_name;
  // Called for every body chunk of a 2xx answer, as the client delivers it: the chunk's
  // length and the Content-Length of the answer (none when missing or not a decimal number).
  // The body of an answer outside 2xx is not read: the request ends at its head.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Where the body of a 2xx answer goes, chunk by chunk, before on_chunk sees it; a failure
  // ends the request with its text. None: the body is kept in UpdateAnswer::body.
  std::function<std::expected<void, std::string>(std::string_view chunk)> write_body;
};

struct UpdateAnswer {
  long status = 0;
  std::string body;  // empty for an answer outside 2xx, or when the request wrote it elsewhere
};

// One request. Failure: the HTTP client's text (connection, TLS, time limit, stall), the size
// text above, "{body_name} arrived slower than {min_speed} bytes per second over {window}
// seconds" when a window of the bounds received less, "{body_name} did not arrive within {n}
// seconds" past the whole-download limit, or the text of write_body.
std::expected<UpdateAnswer, std::string> update_get(const UpdateGet& request);

// A header line of an answer (its line end included or not): none when it is no
// "Content-Length" line (name in any case); else its value, none when that is not a decimal
// number (white space around it allowed). Pure; any thread.
std::optional<std::optional<std::uint64_t>> content_length_header(std::string_view line);

// "404 Not Found": the code and its standard reason phrase.
std::string status_with_reason(long status);

}  // namespace tarvo::launcher
