// The two prompts of the password vault: save the password just submitted,
// or choose a saved account to fill in. They only answer; saving, filling
// and the identity check are the application's.

#include <string>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/card.h"
#include "kelvarin/ui/foundation/gradient_disc.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/window/prompts.h"

namespace kelvarin::ui {
namespace {

// A full-width card in the button colour; `body` fills it.
template <typename Body>
void card(const ThemeColors& palette, ImVec2 padding, Body&& body) {
  filled_card(palette.subtle, 12, padding, body);
}

// Moves the cursor down by `y` in total: ImGui adds its item spacing after the spacer, so that
// part is left out of its height. With a spacing of 4, a `y` of 8 makes a spacer of 4. A `y` below
// the spacing gives height 0 and still moves by the spacing.
void space(float y) { ImGui::Dummy(ImVec2(0, std::max(0.0f, y - ImGui::GetStyle().ItemSpacing.y))); }

}  // namespace

// Sets `answer` only in a frame where the user decides; otherwise it is left as the caller passed
// it.
void save_password_prompt(const ThemeColors& palette, const SaveOfferView& view, std::optional<ui::UiCommand>& answer) {
  // Closing counts as "Not now", not as "Never", so it does not turn the offer down for good.
  if (prompt_frame(palette, "Save password?", site_without_scheme(view.site)))
    answer = ui::command::SavePromptDismiss{};
  space(8);
  card(palette, ImVec2(12, 10), [&] {
    translated_label(RichText{"Username", 11, kMutedText});
    if (view.user_name.empty()) {
      translated_label(RichText{"(none)", 13.5f, palette.text});
    } else {
      // A name is data: shown as it is, never looked up in the catalogue.
      ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
      ImGui::PushFont(font_for_size(13.5f));
      ImGui::TextUnformatted(view.user_name.c_str());
      ImGui::PopFont();
      ImGui::PopStyleColor();
    }
    space(4);
    translated_label(RichText{"Password", 11, kMutedText});
    ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
    // A fixed row of marks, the same for each password, so its length cannot be read from the
    // prompt.
    ImGui::TextUnformatted(
        "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
        "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    ImGui::PopStyleColor();
  });
  space(6);
  // The vault's identity check on this system is the account password, asked
  // for by the system's authentication service.
  translated_label(RichText{format_text("You will verify with {} before it is saved.", {"your account password"}),
                            11.5f, kMutedText});
  space(8);
  // The answer is the position of the label in this list, so reordering the labels means changing
  // the three tests below.
  if (auto b = prompt_buttons(palette, {"Never", "Not now", "Save"}, 2, 8)) {
    if (*b == 0) answer = ui::command::SavePromptNever{};
    if (*b == 1) answer = ui::command::SavePromptDismiss{};
    if (*b == 2) answer = ui::command::SavePromptSave{};
  }
}

// Lists the accounts as rows and answers with the position of the one clicked. The close button is
// handled before the list, so it also works when there are no accounts.
void choose_account_prompt(const ThemeColors& palette, const FillAccountsView& view,
                           std::optional<ui::UiCommand>& answer) {
  if (prompt_frame(palette, "Fill a saved password", "Choose an account for this site"))
    answer = ui::command::CancelPasswordFill{};
  space(8);
  if (view.user_names.empty()) {
    card(palette, ImVec2(12, 12), [&] {
      translated_label(RichText{"No saved password for this site yet.", 13, kMutedText});
    });
    return;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < view.user_names.size(); ++i) {
    const std::string& name = view.user_names[i];
    // The rows share the name "account", and two accounts may have the same user name; the index
    // keeps their IDs apart.
    ImGui::PushID(static_cast<int>(i));
    // This is the row's name for accessibility. The visible text is painted separately below, so
    // both have to treat an empty name alike.
    const std::string shown = name.empty() ? std::string(translate("(no username)").view()) : name;
    Response r = interactive_rect("account", ImVec2(ImGui::GetContentRegionAvail().x, 44), AccessRole::ListItem, shown);
    // Painted after the row is laid out, because its rectangle and hover state come from there.
    draw->AddRectFilled(r.min, r.max, r.hovered ? palette.hover : palette.subtle, 14);
    const float cy = (r.min.y + r.max.y) / 2;
    const ImVec2 c(r.min.x + 24, cy);
    paint_gradient_disc(draw, ImVec2(c.x - 14, c.y - 14), ImVec2(c.x + 14, c.y + 14), avatar_gradient_start(i), 1);
    paint_translated_string(draw, c, {HAlign::Center, VAlign::Center}, avatar_letter(name), 13, kWhite);
    // Leaves 48 free on both sides: in a row 300 wide a name gets 204, and the rest is cut off
    // instead of running over the disc or the edge.
    draw->PushClipRect(ImVec2(r.min.x + 48, r.min.y), ImVec2(r.max.x - 48, r.max.y), true);
    if (name.empty()) {
      paint_translated_text(draw, ImVec2(r.min.x + 48, cy), {HAlign::Left, VAlign::Center}, "(no username)", 14,
                            palette.text);
    } else {
      ImFont* font = font_for_size(14);
      const float px = toolkit_font_size(14);
      // Only the height is used, to centre the name on the row. Without a font the text size
      // serves as the height.
      const ImVec2 size = font ? font->CalcTextSizeA(px, FLT_MAX, 0, name.c_str()) : ImVec2(0, px);
      draw->AddText(font, px, ImVec2(r.min.x + 48, cy - size.y / 2), palette.text, name.c_str());
    }
    draw->PopClipRect();
    // The answer holds an index, not a name, so whoever handles it needs the accounts in the same
    // order as `view.user_names`.
    if (r.clicked) answer = ui::command::FillSavedPassword{i};
    ImGui::PopID();
  }
}

}  // namespace kelvarin::ui
