/*
 * Posts a callback to the pages' UI queue and turns a refused post into an error result.
 */
#include "tarvo/launcher/app/ui_queue.hpp"

#include <string>
#include <utility>

namespace tarvo::launcher {

AppResult send_to_pages(UiQueue& ui, std::function<void()> deliver) {
  if (!ui.post(std::move(deliver))) return std::unexpected(std::string("the event loop has ended"));
  return {};
}

}  // namespace tarvo::launcher
