/*
 * Builds multipart/form-data bodies by appending to one string. new_multipart_form picks the
 * boundary, and each part call appends "--boundary", a Content-Disposition line and the value.
 * multipart_end appends the closing "--boundary--" and pairs the body with its Content-Type value,
 * so parts must be added before multipart_end.
 */
#include "multipart_form.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kBoundaryPrefix = "----TarvoLauncher";
constexpr std::string_view kFixedHexId = "7d3f0a9c52e14b68a0c9f2e1";
constexpr std::string_view kCrLf = "\r\n";

void append_part_head(MultipartForm& form, std::string_view name) {
  form.body += "--";
  form.body += form.boundary;
  form.body += kCrLf;
  form.body += "Content-Disposition: form-data; name=\"";
  form.body += name;
  // The header line is left open so a file part can add "; filename=..." on it; each caller ends
  // the line.
  form.body += '"';
}

}  // namespace

std::string random_hex_id(const RandomHex& random) {
  auto hex = random(12);
  // Twelve bytes should give 24 hex digits; an error or any other length falls back to the fixed
  // text, so the boundary always has the same length.
  if (!hex || hex->size() != kFixedHexId.size()) return std::string(kFixedHexId);
  return std::move(*hex);
}

MultipartForm new_multipart_form(const RandomHex& random) {
  MultipartForm form;
  form.boundary = std::string(kBoundaryPrefix) + random_hex_id(random);
  return form;
}

MultipartForm& multipart_text_part(MultipartForm& form, std::string_view name, std::string_view value) {
  append_part_head(form, name);
  // The first CR LF ends the header line, the second gives the blank line before the value.
  form.body += kCrLf;
  form.body += kCrLf;
  form.body += value;
  form.body += kCrLf;
  return form;
}

MultipartForm& multipart_file_part(MultipartForm& form, std::string_view file_name, std::string_view bytes) {
  // Reserves room for the archive bytes plus about 256 bytes for the part's head lines, so a large
  // archive does not make the body grow repeatedly.
  form.body.reserve(form.body.size() + bytes.size() + 256);
  append_part_head(form, "file");
  form.body += "; filename=\"";
  form.body += file_name;
  form.body += '"';
  form.body += kCrLf;
  form.body += "Content-Type: application/zip";
  form.body += kCrLf;
  form.body += kCrLf;
  form.body += bytes;
  form.body += kCrLf;
  return form;
}

FinishedForm multipart_end(MultipartForm form) {
  form.body += "--";
  form.body += form.boundary;
  form.body += "--";
  form.body += kCrLf;
  return FinishedForm{"multipart/form-data; boundary=" + form.boundary, std::move(form.body)};
}

}  // namespace tarvo::launcher
