#pragma once
// The multipart form that every request to the report web API carries, built byte by byte:
// CR LF line ends, names, file names and values written as their bytes with no quoting or
// escaping. Any thread may build a form; a form belongs to one thread at a time.

#include <string>
#include <string_view>

#include "../archive/report_identity.hpp"

namespace tarvo::launcher {

// 24 lower-case hex digits from 12 random bytes; a fixed text of 24 hex digits when the random
// source fails (the failure is not reported: a fixed boundary still separates the parts).
std::string random_hex_id(const RandomHex& random);

// A form being built: its boundary ("----TarvoLauncher" and random_hex_id) and its body so far.
struct MultipartForm {
  std::string boundary;
  std::string body;
};

// What a finished form sends: the Content-Type header value and the body.
struct FinishedForm {
  std::string content_type;  // "multipart/form-data; boundary={boundary}"
  std::string body;
};

// An empty form with a fresh boundary.
MultipartForm new_multipart_form(const RandomHex& random);

// Appends the text part `name` = `value`.
MultipartForm& multipart_text_part(MultipartForm& form, std::string_view name, std::string_view value);

// Appends the file part "file" named `file_name` of type application/zip.
MultipartForm& multipart_file_part(MultipartForm& form, std::string_view file_name, std::string_view bytes);

// Appends the closing boundary and hands out the header value and the body.
FinishedForm multipart_end(MultipartForm form);

}  // namespace tarvo::launcher
