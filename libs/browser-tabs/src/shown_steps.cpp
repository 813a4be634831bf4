// Back and Forward steps into and out of the browser's own pages.
#include "kelvarin/tabs/shown_steps.h"

#include <utility>

#include "kelvarin/base/url.h"

namespace kelvarin::tabs {
namespace {

void push_capped(std::vector<ShownStep>& list, ShownStep step) {
  list.push_back(std::move(step));
  if (list.size() > kMaxShownSteps) list.erase(list.begin());
}

}  // namespace

bool engine_keeps_steps(std::string_view address) { return base::shows_web_page(address); }

void note_step(ShownSteps& steps, ShownStep from, std::string_view to) {
  if (from.address == to || from.address.empty()) return;
  steps.forward.clear();
  if (engine_keeps_steps(from.address) && engine_keeps_steps(to)) return;
  push_capped(steps.back, std::move(from));
}

void note_engine_move(ShownSteps& steps, std::string_view from, std::string_view to) {
  if (std::exchange(steps.engine_step_awaited, false) || from == to) return;
  steps.forward.clear();
}

std::optional<ShownStep> step_back(ShownSteps& steps, ShownStep current) {
  if (steps.back.empty()) return std::nullopt;
  ShownStep target = std::move(steps.back.back());
  steps.back.pop_back();
  push_capped(steps.forward, std::move(current));
  return target;
}

std::optional<ShownStep> step_forward(ShownSteps& steps, ShownStep current) {
  if (steps.forward.empty()) return std::nullopt;
  ShownStep target = std::move(steps.forward.back());
  steps.forward.pop_back();
  push_capped(steps.back, std::move(current));
  return target;
}

}  // namespace kelvarin::tabs
