// Download-server path templates and media references.
#include <gtest/gtest.h>

#include "tarvo/core/layout.hpp"

namespace tarvo::core {
namespace {

TEST(ServerPaths, Templates) {
  // Only the first two bytes are set, and the hex form begins with them, "0abc".
  Digest id;
  id.bytes[0] = 0x0A;
  id.bytes[1] = 0xBC;
  const std::string hex = hex_display(id);
  // The folder under chunks/ is the hex of the first byte, and the file name is the full hex plus
  // ".zst".
  EXPECT_EQ(chunk_object_path("mirandel", id), "games/mirandel/chunks/0a/" + hex + ".zst");
  EXPECT_TRUE(hex.starts_with("0abc"));
  EXPECT_EQ(channel_doc_path("mirandel", "windows-x86_64", "live"), "games/mirandel/windows-x86_64/channels/live.json");
  EXPECT_EQ(history_doc_path("mirandel", "windows-x86_64", "live"),
            "games/mirandel/windows-x86_64/channels/live.history.json");
  EXPECT_EQ(manifest_path("mirandel", "windows-x86_64", "B-2"), "games/mirandel/windows-x86_64/builds/B-2/manifest.json.zst");
  EXPECT_EQ(content_doc_path("mirandel"), "resource/mirandel/content.json");
  EXPECT_EQ(news_doc_path("mirandel"), "resource/mirandel/news.json");
}

// media_path accepts a reference only under the given game's media folder, with exactly 64
// lowercase hex digits and one of five lowercase extensions. It returns the digest and the
// extension.
TEST(MediaPath, Table) {
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string base = "resource/mirandel/media/";
  const std::string reference = base + hex + ".png";  // the extension is a view into it
  const auto ok = media_path("mirandel", reference);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(hex_display(ok->digest), hex);
  EXPECT_EQ(ok->extension, "png");
  for (const std::string ext : {"jpg", "jpeg", "gif", "webp"}) {
    EXPECT_TRUE(media_path("mirandel", base + hex + "." + ext).has_value()) << ext;
  }
  std::string upper = hex;
  upper[0] = 'A';
  upper[5] = 'F';
  // Refused in turn: an upper-case extension, upper-case hex, 63 and 65 digits, a doubled
  // extension, svg, no extension, another game's folder, an empty extension, and a URL.
  for (const std::string& bad : {base + hex + ".PNG", base + "AA" + hex.substr(2) + ".png", base + hex.substr(1) + ".png",
                                 base + hex + "0.png", base + hex + ".png.png", base + hex + ".svg", base + hex,
                                 "resource/other/media/" + hex + ".png", base + hex + ".", std::string("https://x/") + hex}) {
    EXPECT_FALSE(media_path("mirandel", bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tarvo::core
