// The report web API's multipart form, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "../src/api/multipart_form.hpp"
#include "tarvo/core/util.hpp"

namespace tarvo::launcher {
namespace {

// Checks that the form asks for 12 random bytes and returns fixed hex text, so the boundary is
// known in advance.
core::Result<std::string> fixed_random(std::size_t bytes) {
  EXPECT_EQ(bytes, 12u);
  return std::string("00112233445566778899aabb");
}

// Fails the way a missing random source would, which leads to the built-in boundary.
core::Result<std::string> failing_random(std::size_t) {
  return std::unexpected(core::CoreError::invalid_data("no secure random source: OS Error: 38"));
}

// The 17-character prefix "----TarvoLauncher" plus 24 hex digits makes the 41-character boundary
// checked below.
constexpr std::string_view kBoundary = "----TarvoLauncher00112233445566778899aabb";

TEST(MultipartForm, TextPartsFilePartAndEndExactly) {
  MultipartForm form = new_multipart_form(fixed_random);
  EXPECT_EQ(form.boundary, kBoundary);
  multipart_text_part(form, "os", "linux");
  // Each part opens with "--" and the boundary, and its content ends with CRLF.
  EXPECT_EQ(form.body, "--" + std::string(kBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"os\"\r\n\r\nlinux\r\n");
  // Nothing is quoted, escaped or encoded.
  multipart_text_part(form, "description", "line one\r\nsaid \"hi\" — ünïcödé");
  // The file part is always named "file" and typed application/zip, whatever its bytes; NUL and
  // 0xff pass through untouched.
  multipart_file_part(form, "R-12ab34.zip", std::string("PK\x03\x04\x00\xff", 6));
  const FinishedForm done = multipart_end(std::move(form));
  EXPECT_EQ(done.content_type, "multipart/form-data; boundary=" + std::string(kBoundary));
  const std::string b(kBoundary);
  EXPECT_EQ(done.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"os\"\r\n\r\nlinux\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n" +
                           "line one\r\nsaid \"hi\" — ünïcödé\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"R-12ab34.zip\"\r\n" +
                           "Content-Type: application/zip\r\n\r\n" + std::string("PK\x03\x04\x00\xff", 6) + "\r\n" +
                           "--" + b + "--\r\n");
}

TEST(MultipartForm, AnEmptyFormIsItsEndAlone) {
  const FinishedForm done = multipart_end(new_multipart_form(fixed_random));
  // With no parts, only the closing marker is left.
  EXPECT_EQ(done.body, "--" + std::string(kBoundary) + "--\r\n");
}

TEST(MultipartForm, FreshBoundariesAndTheBuiltInOneWhenRandomFails) {
  const std::string first = new_multipart_form(core::random_hex).boundary;
  const std::string second = new_multipart_form(core::random_hex).boundary;
  EXPECT_NE(first, second);
  for (const std::string& b : {first, second}) {
    ASSERT_EQ(b.size(), 41u);
    EXPECT_TRUE(b.starts_with("----TarvoLauncher"));
    // Every character after the 17-character prefix must be a lowercase hex digit.
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef", 17), std::string::npos) << b;
  }
  const std::string fallback = new_multipart_form(failing_random).boundary;
  // Every failure gives the same built-in boundary, so all forms made without randomness share it.
  EXPECT_EQ(new_multipart_form(failing_random).boundary, fallback);
  EXPECT_EQ(fallback.size(), 41u);
  EXPECT_EQ(fallback.find_first_not_of("0123456789abcdef", 17), std::string::npos) << fallback;
}

}  // namespace
}  // namespace tarvo::launcher
