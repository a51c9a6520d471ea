#include "tarvo/launcher/reports/report_sends.hpp"

#include <algorithm>
#include <memory>

namespace tarvo::launcher {

namespace {

// Cancels of sends not begun yet that are remembered; the page cancels one send at a time.
constexpr std::size_t kEarlyCancels = 8;

}  // namespace

core::TransferControlPtr ReportSends::begin(std::string_view id) {
  auto control = std::make_shared<core::TransferControl>();
  if (id.empty()) return control;
  std::lock_guard lock(mutex_);
  if (const auto early = std::find(cancelled_early_.begin(), cancelled_early_.end(), id);
      early != cancelled_early_.end()) {
    cancelled_early_.erase(early);
    control->cancel();
  }
  running_.insert_or_assign(std::string(id), control);
  return control;
}

void ReportSends::end(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (const auto it = running_.find(id); it != running_.end()) running_.erase(it);
}

void ReportSends::cancel(std::string_view id) {
  if (id.empty()) return;
  std::lock_guard lock(mutex_);
  if (const auto it = running_.find(id); it != running_.end()) {
    it->second->cancel();
    return;
  }
  cancelled_early_.emplace_back(id);
  if (cancelled_early_.size() > kEarlyCancels) cancelled_early_.pop_front();
}

}  // namespace tarvo::launcher
