#pragma once
// Window operations with no window at all, for application handles of tests and benchmarks that
// never show the pet: questions fail with "none", changes succeed and do nothing. Any thread.

#include <string_view>
#include <utility>

#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher {

class NoPetWindows final : public PetWindowOps {
 public:
  bool has_window(std::string_view) override { return false; }
  WindowAnswer<bool> is_visible(std::string_view) override { return std::unexpected("none"); }
  WindowAnswer<bool> is_minimized(std::string_view) override { return std::unexpected("none"); }
  WindowAnswer<PhysicalPoint> client_position(std::string_view) override { return std::unexpected("none"); }
  WindowAnswer<PhysicalSize> client_size(std::string_view) override { return std::unexpected("none"); }
  WindowAnswer<double> scale_factor(std::string_view) override { return std::unexpected("none"); }
  WindowAnswer<std::int32_t> work_area_top(std::string_view) override { return std::unexpected("none"); }
  WindowAnswer<std::pair<double, double>> cursor_position() override { return std::unexpected("none"); }
  AppResult set_position(std::string_view, PhysicalPoint) override { return {}; }
  AppResult set_size(std::string_view, PhysicalSize) override { return {}; }
  AppResult show(std::string_view) override { return {}; }
  AppResult hide(std::string_view) override { return {}; }
  AppResult set_ignore_cursor_events(std::string_view, bool) override { return {}; }
  void set_webview_visible(std::string_view, bool) override {}
  AppResult emit_to(std::string_view, std::string_view, std::string_view) override { return {}; }
};

}  // namespace tarvo::launcher
