/*
 * Asks the updater's endpoints in turn for a release document and decides whether it offers a
 * newer version. Before each fetch, the endpoint's placeholders are filled with the running
 * version and this platform's word. A 2xx body is parsed as JSON, checked, narrowed to this
 * platform's entry and its version compared with the running one. The first endpoint that answers
 * decisively ends the search.
 */
#include "release_check.hpp"

#include "tarvo/core/json_value.hpp"
#include "tarvo/platform/system.hpp"
#include "update_http.hpp"

namespace tarvo::launcher {

namespace {

using core::json::Value;

// Null both when the key is missing and when its value is not a string.
const std::string* text_at(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder is
  // not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The endpoint with its placeholders filled in: "{{target}}" and "{{arch}}" are the two halves
// of the platform word ("linux", "x86_64").
std::string filled_in(std::string url, std::string_view running_version) {
  // A word without a dash gives the whole word as target and an empty arch.
  const std::string_view word = platform::platform_word();
  const std::size_t dash = word.find('-');
  replace_all(url, "{{current_version}}", running_version);
  replace_all(url, "{{target}}", word.substr(0, dash));
  replace_all(url, "{{arch}}", dash == std::string_view::npos ? std::string_view{} : word.substr(dash + 1));
  return url;
}

}  // namespace

std::optional<OfferedRelease> read_release_document(std::string_view text) {
  auto parsed = core::json::parse<Value>(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Value& doc = *parsed;
  const std::string* version = text_at(doc, "version");
  // Comparing the version with itself only tests that it parses; nullopt means it does not.
  if (version == nullptr || !compare_versions(*version, *version)) return std::nullopt;
  OfferedRelease release{*version, {}, {}, {}};
  for (std::string_view key : {"notes", "pub_date"}) {
    const Value* v = doc.find(key);
    // A present notes or pub_date that is neither null nor text refuses the whole document;
    // pub_date is not kept.
    if (v != nullptr && !v->is_null() && v->as_string() == nullptr) return std::nullopt;
  }
  if (const std::string* notes = text_at(doc, "notes")) release.notes = *notes;
  const Value* entry = &doc;
  if (const Value* platforms = doc.find("platforms")) {
    entry = platforms->find(platform::platform_word());
    if (entry == nullptr) return std::nullopt;
  }
  const std::string* url = text_at(*entry, "url");
  const std::string* signature = text_at(*entry, "signature");
  if (url == nullptr || signature == nullptr) return std::nullopt;
  release.url = *url;
  release.signature = *signature;
  return release;
}

std::expected<std::optional<OfferedRelease>, std::string> check_for_release(const LauncherUpdater& updater,
                                                                           std::string_view running_version) {
  std::optional<std::string> transport_failure;
  for (const std::string& endpoint : updater.endpoints) {
    auto answer = update_get(UpdateGet{.url = filled_in(endpoint, running_version),
                                       .accept = "application/json",
                                       .limit = updater.limit,
                                       .extra_ca_file = updater.extra_ca_file,
                                       .bounds = updater.bounds,
                                       .max_body = updater.bounds.max_document,
                                       .body_name = kReleaseDocumentName});
    if (!answer) {
      transport_failure = std::move(answer.error());
      continue;
    }
    // Only the last endpoint's transport failure is reported, because any answer clears an earlier
    // one.
    transport_failure.reset();
    if (answer->status == 204) return std::nullopt;
    if (answer->status < 200 || answer->status > 299) continue;
    auto release = read_release_document(answer->body);
    if (!release) continue;
    const auto order = compare_versions(release->version, running_version);
    // A readable offer ends the search even when it is not newer, and so does a running version
    // that does not parse.
    if (!order || *order <= 0) return std::nullopt;
    return release;
  }
  // Example: if A fails in transport and then B answers 500, the result is kNoReleaseDocument; in
  // the other order, it is A's transport text.
  if (transport_failure) return std::unexpected(std::move(*transport_failure));
  return std::unexpected(std::string(kNoReleaseDocument));
}

}  // namespace tarvo::launcher
