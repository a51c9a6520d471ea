#pragma once
// The window files that FileWindowSystem reads and the fake game writes: "<pid>.json" with
//   {"windows":[{"id":1,"visible":true,"owned":false,"rect":[0,0,800,600],"hung":false,"answersPing":true}]}
// ("rect" is left, top, right, bottom). Every key but "id" may be left out when read. Header
// only, so the fake game, which links no launcher code, writes the very records the reader reads.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

struct FileWindow {
  std::uint64_t id = 0;
  bool visible = true;
  bool owned = false;
  std::array<std::int32_t, 4> rect{0, 0, 0, 0};
  bool hung = false;
  bool answers_ping = true;
  bool operator==(const FileWindow&) const = default;
};

struct FileWindows {
  std::vector<FileWindow> windows;
  bool operator==(const FileWindows&) const = default;
};

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Codec<std::array<std::int32_t, 4>> {
  static void read(Reader& r, std::array<std::int32_t, 4>& out) {
    std::vector<std::int32_t> values;
    r.read(values);
    if (values.size() != 4) Reader::fail("invalid length " + std::to_string(values.size()) + ", expected 4 numbers");
    std::copy(values.begin(), values.end(), out.begin());
  }
  static void write(Writer& w, const std::array<std::int32_t, 4>& v) {
    w.write(std::vector<std::int32_t>(v.begin(), v.end()));
  }
};

template <>
struct Record<launcher::FileWindow> {
  using W = launcher::FileWindow;
  static constexpr std::string_view name = "FileWindow";
  static constexpr auto fields =
      std::make_tuple(field("id", &W::id), field_or_default("visible", &W::visible), field_or_default("owned", &W::owned),
                      field_or_default("rect", &W::rect), field_or_default("hung", &W::hung),
                      field_or_default("answersPing", &W::answers_ping));
};

template <>
struct Record<launcher::FileWindows> {
  static constexpr std::string_view name = "FileWindows";
  static constexpr auto fields = std::make_tuple(field_or_default("windows", &launcher::FileWindows::windows));
};

}  // namespace tarvo::core::json
