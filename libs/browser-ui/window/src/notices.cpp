// The notice pill, the bookmark import result and the Ask bubble.
#include "kelvarin/ui/window/notices.h"

#include <algorithm>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/window/message_dialog.h"
#include "kelvarin/ui/foundation/overlay.h"

namespace kelvarin::ui {
namespace {

constexpr float kNoticeSize = 11.5f;

// The `false` turns key repeat off, so a key that is held down counts once.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

}  // namespace

// An error is passed on word for word. No bookmarks found differs from none stored: found 12 and
// stored 0 reads "Imported 0 bookmarks."
std::string bookmark_import_sentence(const BookmarkImportResult& result) {
  if (const auto* error = std::get_if<std::string>(&result)) return *error;
  const auto& count = std::get<BookmarkImportCount>(result);
  if (count.found == 0) return "No bookmarks were found in that file.";
  return "Imported " + std::to_string(count.stored) + " bookmarks.";
}

// Empties the slot, so each result is reported once. An error or a count of zero also replaces
// `status_line`, but the return value is true only when something was stored, which is what earns
// the tick.
bool take_bookmark_import(BookmarkImportSlot& slot, std::optional<std::string>& status_line) {
  std::optional<BookmarkImportResult> taken;
  {
    std::lock_guard lock(slot.mutex);
    // The lock covers the swap alone; the sentence is built from the local copy after it is
    // released.
    taken.swap(slot.result);
  }
  if (!taken) return false;
  status_line = bookmark_import_sentence(*taken);
  const auto* count = std::get_if<BookmarkImportCount>(&*taken);
  return count && count->stored > 0;
}

// Success is tied to the exact words, so a different message that replaces the line loses the tick
// by itself. The empty check stops an empty line from matching an unset success text.
bool status_shows_tick(const UiState& ui, std::string_view status_line) {
  return !ui.status_success_text.empty() && ui.status_success_text == status_line;
}

// Short labels share one width: a label of 80 gives 152, one of 130 gives 172.
float ask_bubble_width(float label_width) { return std::max(label_width, 110.0f) + 42; }

std::optional<ImVec2> ask_bubble_position(const PageRect& page, ImVec2 point, float width) {
  // Besides hiding the bubble on a tiny page, this keeps the lower bound of both clamps below at
  // or under the upper one, as std::clamp requires.
  if (page.width() < width + 12 || page.height() < 46) return std::nullopt;
  // Centred on the point, then kept 6 inside the page: with the page's left edge at 0, a width of
  // 152 and x at 20, the wish is -56 and the result 6.
  const float x = std::clamp(page.left + point.x - width / 2, page.left + 6, page.right - width - 6);
  // The 40 is the bubble's height of 34 plus the same margin of 6.
  const float y = std::clamp(page.top + point.y + 10, page.top + 6, page.bottom - 40);
  return ImVec2(x, y);
}

void notice_pill(std::string_view notice, bool dark, float lift) {
  if (notice.empty() || ui::modal_dialog_open()) return;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  // Anchored by its bottom-left corner: placed from last frame's height.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("notice-pill-height");
  // 28 stands in until the first measured height is stored at the end of this function.
  const float height = storage->GetFloat(key, 28);
  const ImVec2 at(12, size.y - 12 - lift - height);
  // An overlay sizes itself to its contents, so the label would wrap at the
  // width it had last frame, one letter a line: give it the width of its
  // one line (a pixel over, against rounding), within the window.
  const float line = ui::translated_text_width(notice, kNoticeSize) + 1;
  // The 48 is the margin of 12 on both sides plus the padding of 12 on both sides. In a window 300
  // wide the text gets at most 252, and below 88 it still gets 40. A height of 0 leaves that axis
  // automatic.
  ImGui::SetNextWindowContentSize(ImVec2(std::min(line, std::max(size.x - 48, 40.0f)), 0));
  ui::begin_overlay("notice", at,
                    {ImVec2(12, 5),
                     14,
                     1,
                     dark ? IM_COL32(70, 62, 96, 255) : IM_COL32(220, 214, 240, 255),
                     dark ? IM_COL32(37, 33, 50, 255) : IM_COL32(255, 255, 255, 255),
                     {}});
  ui::translated_label({std::string(notice), kNoticeSize, ui::kMutedText});
  const auto [min, max] = ui::end_overlay();
  storage->SetFloat(key, max.y - min.y);
}

// Draws the message while there is one and no modal dialog is open. A dismissing key is read
// before drawing and the OK button during it, but the line is cleared only after the overlay has
// ended, so the dismissing frame still shows the whole message.
void status_message(UiState& ui, std::optional<std::string>& status_line, bool dark) {
  if (!status_line || ui::modal_dialog_open()) return;
  const bool success = status_shows_tick(ui, *status_line);
  // A key that a field held at the start of this frame was that field's:
  // the Enter that committed it (and raised this very message) must not
  // take the message away again. A later key or click does.
  const bool key_was_a_fields = ImGui::GetCurrentContext()->ActiveIdPreviousFrame != 0;
  bool dismiss = !key_was_a_fields && (key_pressed(ImGuiKey_Escape) || key_pressed(ImGuiKey_Enter) ||
                                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
  const ui::ThemeColors colors = ui::theme_colors(dark);
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("status-message-size");
  // Width and height sit under neighbouring keys, with a guess for the first frame. In a window of
  // 1000 by 700 that guess puts the corner at (288, 574).
  const ImVec2 last(storage->GetFloat(key, 424), storage->GetFloat(key + 1, 80));
  const ImVec2 at((size.x - last.x) / 2, size.y - 46 - last.y);
  ui::begin_overlay(
      "status-message", at,
      {ImVec2(22, 22), 20, 1, colors.line, colors.surface, {ImVec2(0, 12), 34, 0, IM_COL32(40, 20, 90, 70)}});
  ui::begin_access_panel("Status message", at, ImVec2(at.x + last.x, at.y + last.y));
  const std::string text = *status_line;
  ui::message_dialog(380, colors, success, text, dismiss);
  ui::end_access_panel();
  const auto [min, max] = ui::end_overlay();
  storage->SetFloat(key, max.x - min.x);
  storage->SetFloat(key + 1, max.y - min.y);
  if (dismiss) {
    status_line.reset();
    // Cleared together with the line: a success text left behind would give a tick to a later
    // message with the same words.
    ui.status_success_text.clear();
  }
}

void ask_bubble(UiState& ui, const std::optional<PageRect>& page, std::vector<UiCommand>& commands) {
  if (!ui.ask_selection || !page || ui.context_menu || ui::modal_dialog_open()) return;
  const ui::Translated label = ui::translate("Ask with Kelvarin");
  // Measured at size 13, the size it is painted with below; the two have to change together.
  const float w = ask_bubble_width(ui::translated_text_width("Ask with Kelvarin", 13));
  const auto at = ask_bubble_position(*page, ImVec2(ui.ask_selection->x, ui.ask_selection->y), w);
  if (!at) return;
  ui::begin_overlay("ask-bubble", *at, {});
  const ui::Response r = ui::interactive_rect("ask", ImVec2(w, 34), ui::AccessRole::PushButton, label.view());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ui::paint_gradient_pill(draw, r.min, r.max, r.hovered ? 0.12f : 0.0f, 1.0f);
  const float cy = (r.min.y + r.max.y) / 2;
  ui::paint_icon(draw, ImVec2(r.min.x + 10, cy - 8), ImVec2(r.min.x + 26, cy + 8), ui::IconKind::Search, ui::kWhite);
  // The centre is moved 10 to the right to make room for the icon, which takes up 10 to 26 from
  // the left edge.
  ui::paint_translated_text(draw, ImVec2((r.min.x + r.max.x) / 2 + 10, cy), {ui::HAlign::Center, ui::VAlign::Center},
                            "Ask with Kelvarin", 13, ui::kWhite);
  ui::end_overlay();
  // The click changes no state here. It queues two commands, the new tab first, and builds the
  // address while the selection is still set.
  if (r.clicked) {
    commands.emplace_back(command::OpenInNewTab{ui::assistant_query_url(ui.ask_selection->text)});
    commands.emplace_back(command::DismissAskBubble{});
  }
}

// The import result is taken before `status_message` runs, so its sentence shows in the same
// frame. Without a status line to write to, the function stops earlier and the result stays in its
// slot.
void notices_after_content(UiState& ui, const WindowInput& in, bool page_shown) {
  notice_pill(in.notice, in.dark_mode, page_shown ? kPageLinkTextBand : 0);
  if (!in.status) return;
  if (ui.bookmark_import_slot && take_bookmark_import(*ui.bookmark_import_slot, *in.status) && *in.status)
    ui.status_success_text = **in.status;
  status_message(ui, *in.status, in.dark_mode);
}

}  // namespace kelvarin::ui
