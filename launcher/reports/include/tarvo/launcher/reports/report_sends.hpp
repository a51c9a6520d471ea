#pragma once
// The reports being made and sent right now, by the id the page gave each one, so that the
// player's cancel reaches the one they see. Any thread; one short lock per call.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "tarvo/core/remote.hpp"

namespace tarvo::launcher {

class ReportSends {
 public:
  // The control of a send under `id`, raised by cancel(id) until end(id). A cancel that came
  // first (the page's cancel may overtake the report on its way to a worker) starts it raised.
  // An empty id gets a control of its own that nothing can raise. Called by the report flow.
  core::TransferControlPtr begin(std::string_view id);
  // The send under `id` is over; a later cancel of it changes nothing.
  void end(std::string_view id);
  // Raises the control of the send under `id`; an id not (yet) begun is remembered, the few
  // latest only. Called by the command cancel_report.
  void cancel(std::string_view id);

 private:
  std::mutex mutex_;
  std::map<std::string, core::TransferControlPtr, std::less<>> running_;
  std::deque<std::string> cancelled_early_;
};

}  // namespace tarvo::launcher
