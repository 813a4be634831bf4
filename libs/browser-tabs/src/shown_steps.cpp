// Back and Forward steps into and out of the browser's own pages.
#include "kelvarin/tabs/shown_steps.h"

namespace kelvarin::tabs {
namespace {

void push_capped(std::vector<std::string>& list, std::string_view address) {
    list.emplace_back(address);
    if (list.size() > kMaxShownSteps) list.erase(list.begin());
}

}  // namespace

bool engine_keeps_steps(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://") || address.starts_with("view-source:");
}

void note_step(ShownSteps& steps, std::string_view from, std::string_view to) {
    if (from == to || from.empty()) return;
    if (engine_keeps_steps(from) && engine_keeps_steps(to)) return;
    push_capped(steps.back, from);
    steps.forward.clear();
}

std::optional<std::string> step_back(ShownSteps& steps, std::string_view current) {
    if (steps.back.empty()) return std::nullopt;
    std::string target = std::move(steps.back.back());
    steps.back.pop_back();
    push_capped(steps.forward, current);
    return target;
}

std::optional<std::string> step_forward(ShownSteps& steps, std::string_view current) {
    if (steps.forward.empty()) return std::nullopt;
    std::string target = std::move(steps.forward.back());
    steps.forward.pop_back();
    push_capped(steps.back, current);
    return target;
}

}  // namespace kelvarin::tabs
